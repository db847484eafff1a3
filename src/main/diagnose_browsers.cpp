#include <array>

#include "main/diagnose_sections.hpp"
#include "main/host_manifest_check.hpp"
#include "platform/files.hpp"
#include "platform/host_registrations.hpp"

namespace vornalt {

namespace {

// A manifest is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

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

// The line for one manifest the browser would read; true in `good` when it works.
ReportLine manifest_line(const std::string& label, const std::string& file, ManifestKind kind,
                         const std::optional<std::string>& bridge_path,
                         const std::string& how_to_register, bool& good) {
    good = false;
    const auto text = platform::read_small_file(file, MAX_MANIFEST_BYTES);
    if (!text) {
        return {Verdict::problem, label + file + ": missing or cannot be read",
                "register it again: " + how_to_register};
    }
    const ManifestFindings findings = check_host_manifest(*text, kind, file, bridge_path);
    if (!findings.faults.empty()) {
        return {Verdict::problem, label + file + ": " + join(findings.faults, "; "),
                "write the manifest again: " + how_to_register};
    }
    good = true;
    return {Verdict::ok, label + file + ", allows " + join(findings.allowed, ", "), ""};
}

// Every line about one browser; true in `registered_well` when a good manifest exists.
void add_browser(const BrowserEntry& entry, const std::optional<std::string>& bridge_path,
                 ReportSection& section, bool& registered_well) {
    const platform::BrowserPlaces places =
        platform::browser_places(entry.browser, own_path(bridge_path));
    bool any_manifest = false;
    for (const platform::ManifestLocation& location : places.locations) {
        const std::string label = std::string(entry.name) + " (" + location.scope + "): ";
        if (location.problem) {
            any_manifest = true;
            section.lines.push_back({Verdict::problem,
                                     label + location.place + ": " + *location.problem,
                                     "register it again: " + places.how_to_register});
        } else if (location.manifest_file) {
            any_manifest = true;
            bool good = false;
            section.lines.push_back(manifest_line(label, *location.manifest_file, entry.kind,
                                                  bridge_path, places.how_to_register, good));
            registered_well = registered_well || good;
        } else {
            section.lines.push_back(
                {Verdict::info, label + "no manifest in " + location.place, ""});
        }
    }
    if (!any_manifest && places.installed_sign) {
        section.lines.push_back({Verdict::problem,
                                 std::string(entry.name) + " is installed (" +
                                     *places.installed_sign + ") but the host is not registered",
                                 "register it: " + places.how_to_register});
    } else if (!any_manifest && places.sandboxed.empty()) {
        section.lines.push_back(
            {Verdict::info, std::string(entry.name) + ": not installed, not registered", ""});
    }
    for (const platform::SandboxedBrowser& sandboxed : places.sandboxed) {
        section.lines.push_back(
            {Verdict::note,
             std::string(entry.name) + " in a sandbox at " + sandboxed.place + ": not checked",
             sandboxed.note});
    }
}

}  // namespace

ReportSection browsers_section(const std::optional<std::string>& bridge_path) {
    ReportSection section{"Browser registration", {}};
    bool registered_well = false;
    for (const BrowserEntry& entry : BROWSERS) {
        add_browser(entry, bridge_path, section, registered_well);
    }
    if (!registered_well) {
        const std::string example =
            platform::browser_places(BROWSERS.front().browser, own_path(bridge_path))
                .how_to_register;
        section.lines.push_back(
            {Verdict::problem, "no browser has a good registration, so none can start the bridge",
             "register the host for the browser you use, for example: " + example});
    }
    return section;
}

}  // namespace vornalt
