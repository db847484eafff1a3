#include <array>
#include <map>

#include "diagnose/diagnose_sections.hpp"
#include "diagnose/host_manifest_check.hpp"
#include "platform/files.hpp"
#include "platform/host_registrations.hpp"

namespace vornalt {

namespace {

// A manifest is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{64} * 1024;

struct BrowserEntry {
    platform::Browser browser;
    const char* name;
    ManifestKind kind;
};

constexpr std::array<BrowserEntry, 5> BROWSERS = {{
    {platform::Browser::chromium, "Chromium", ManifestKind::chromium},
    {platform::Browser::chrome, "Google Chrome", ManifestKind::chromium},
    {platform::Browser::edge, "Microsoft Edge", ManifestKind::chromium},
    {platform::Browser::brave, "Brave", ManifestKind::chromium},
    {platform::Browser::firefox, "Firefox", ManifestKind::firefox},
}};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

std::string own_path(const std::optional<std::string>& bridge_path) {
    return bridge_path.value_or("<path of vornalt-bridge>");
}

struct JudgedManifest {
    ReportLine line;
    bool good = false;  // the browser can start this bridge from it
};

// What puts a faulty manifest right: writing it again where it lies (for every user
// when it is a system manifest), or purging the package that left it behind.
std::string repair_advice(const platform::ManifestLocation& location,
                          const platform::BrowserPlaces& places, std::string_view again) {
    if (location.scope != "system") return std::string(again) + places.how_to_register;
    if (platform::package_left_configuration()) {
        return "the vornalt-bridge package was removed and left this manifest behind; "
               "remove it with: " +
               platform::purge_package_command() +
               " (or, to keep the bridge, install the package again)";
    }
    return std::string(again) + places.how_to_register_system;
}

JudgedManifest judge_manifest(const std::string& label, const platform::ManifestLocation& location,
                              const platform::BrowserPlaces& places, ManifestKind kind,
                              const std::optional<std::string>& bridge_path) {
    const std::string& file = *location.manifest_file;
    const auto text = platform::read_small_file(file, MAX_MANIFEST_BYTES);
    if (!text) {
        return {{Verdict::problem, label + file + ": missing or cannot be read",
                 repair_advice(location, places, "register it again: ")}};
    }
    const ManifestFindings findings = check_host_manifest(*text, kind, file, bridge_path);
    if (!findings.faults.empty()) {
        return {{Verdict::problem, label + file + ": " + join(findings.faults, "; "),
                 repair_advice(location, places, "write the manifest again: ")}};
    }
    return {{Verdict::ok, label + file + ", allows " + join(findings.allowed, ", "), ""}, true};
}

// Walks the browsers, judging each place once: on Windows several browsers read the
// same key, and its advice is given once.
class RegistrationJudge {
public:
    RegistrationJudge(const std::optional<std::string>& bridge_path, ReportSection& section)
        : bridge_path_(bridge_path), section_(section) {}

    void add_browser(const BrowserEntry& entry) {
        const platform::BrowserPlaces places =
            platform::browser_places(entry.browser, own_path(bridge_path_));
        bool any_manifest = false;
        for (const platform::ManifestLocation& location : places.locations) {
            const std::string label = std::string(entry.name) + " (" + location.scope + "): ";
            if (!location.problem && !location.manifest_file) {
                section_.lines.push_back(
                    {Verdict::info, label + "no manifest in " + location.place, ""});
                continue;
            }
            any_manifest = true;
            if (const auto seen = judged_.find(location.place); seen != judged_.end()) {
                section_.lines.push_back({seen->second.verdict,
                                          label + location.place + ": the same as for " +
                                              seen->second.browser + " above",
                                          ""});
                continue;
            }
            JudgedManifest judged =
                location.problem
                    ? JudgedManifest{{Verdict::problem,
                                      label + location.place + ": " + *location.problem,
                                      repair_advice(location, places, "register it again: ")}}
                    : judge_manifest(label, location, places, entry.kind, bridge_path_);
            judged_.emplace(location.place, Seen{entry.name, judged.line.verdict});
            registered_well_ = registered_well_ || judged.good;
            section_.lines.push_back(std::move(judged.line));
        }
        add_presence(entry, places, any_manifest);
    }

    bool registered_well() const { return registered_well_; }

    // How to register the first installed browser, for the closing advice.
    const std::optional<std::string>& installed_example() const { return installed_example_; }

private:
    void add_presence(const BrowserEntry& entry, const platform::BrowserPlaces& places,
                      bool any_manifest) {
        const std::string name(entry.name);
        if (!installed_example_ && (places.installed_sign || places.program)) {
            installed_example_ = places.how_to_register;
        }
        // A browser counts as installed by its program or by the files its first run
        // leaves, never by a folder that a registration created.
        if (!any_manifest && places.installed_sign) {
            section_.lines.push_back({Verdict::problem,
                                      name + " is installed (" + *places.installed_sign +
                                          ") but the host is not registered",
                                      "register it: " + places.how_to_register});
        } else if (!any_manifest && places.program) {
            section_.lines.push_back(
                {Verdict::note,
                 name + ": installed (" + *places.program +
                     "), never started, the host is not registered",
                 "to use the extension in it, register it: " + places.how_to_register});
        } else if (!any_manifest && places.sandboxed.empty()) {
            section_.lines.push_back({Verdict::info, name + ": not installed, not registered", ""});
        }
        for (const platform::SandboxedBrowser& sandboxed : places.sandboxed) {
            section_.lines.push_back(
                {Verdict::note, name + " in a sandbox at " + sandboxed.place + ": not checked",
                 sandboxed.note});
        }
    }

    const std::optional<std::string>& bridge_path_;
    ReportSection& section_;
    struct Seen {
        std::string browser;  // the browser the place was judged for first
        Verdict verdict;
    };
    std::map<std::string, Seen> judged_;
    bool registered_well_ = false;
    std::optional<std::string> installed_example_;
};

}  // namespace

ReportSection browsers_section(const std::optional<std::string>& bridge_path) {
    ReportSection section{"Browser registration", {}};
    RegistrationJudge judge(bridge_path, section);
    for (const BrowserEntry& entry : BROWSERS) judge.add_browser(entry);
    if (!judge.registered_well()) {
        const std::string example = judge.installed_example().value_or(
            platform::browser_places(platform::Browser::chrome, own_path(bridge_path))
                .how_to_register);
        section.lines.push_back(
            {Verdict::problem, "no browser has a good registration, so none can start the bridge",
             "register the host for the browser you use, for example: " + example});
    }
    return section;
}

}  // namespace vornalt
