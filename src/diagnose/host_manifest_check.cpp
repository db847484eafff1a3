#include "diagnose/host_manifest_check.hpp"

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/host_registrations.hpp"

namespace vornalt {

namespace {

using nlohmann::json;

bool all_of_chars(std::string_view text, auto predicate) {
    for (const char c : text) {
        if (!predicate(c)) return false;
    }
    return true;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// 8-4-4-4-12 hexadecimal digits in braces.
bool is_braced_guid(std::string_view id) {
    if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
    for (std::size_t i = 1; i + 1 < id.size(); ++i) {
        const bool dash_place = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash_place ? id[i] != '-' : !is_hex_digit(id[i])) return false;
    }
    return true;
}

std::string quoted(const json& value) {
    return value.dump();
}

// A member that must be this exact text; the fault when it is not.
std::optional<std::string> text_member_fault(const json& manifest, const char* key,
                                             std::string_view wanted) {
    const auto member = manifest.find(key);
    if (member != manifest.end() && member->is_string() && member->get<std::string>() == wanted) {
        return std::nullopt;
    }
    return "\"" + std::string(key) + "\" is " +
           (member == manifest.end() ? std::string("missing") : quoted(*member)) + ", not \"" +
           std::string(wanted) + "\"";
}

void check_path(const json& manifest, const std::string& manifest_file,
                const std::optional<std::string>& bridge_path, ManifestFindings& findings) {
    const auto path = manifest.find("path");
    if (path == manifest.end() || !path->is_string()) {
        findings.faults.emplace_back("no \"path\" naming the bridge");
        return;
    }
    const auto host = platform::resolve_host_path(manifest_file, path->get<std::string>());
    if (!host) {
        findings.faults.push_back("\"path\" " + quoted(*path) + " is not an absolute path");
    } else if (!platform::path_exists(*host)) {
        findings.faults.push_back("\"path\" names " + *host + ", which does not exist");
    } else if (!platform::is_executable_file(*host)) {
        findings.faults.push_back("\"path\" names " + *host + ", which is not an executable file");
    } else if (bridge_path && platform::same_file(*host, *bridge_path) == false) {
        findings.faults.push_back("\"path\" names " + *host + ", not this program (" +
                                  *bridge_path + "); it may be another copy of the bridge");
    }
}

void check_allowed(const json& manifest, ManifestKind kind, ManifestFindings& findings) {
    const bool firefox = kind == ManifestKind::firefox;
    const char* key = firefox ? "allowed_extensions" : "allowed_origins";
    const auto allowed = manifest.find(key);
    if (allowed == manifest.end() || !allowed->is_array() || allowed->empty()) {
        const char* other = firefox ? "allowed_origins" : "allowed_extensions";
        findings.faults.push_back(std::string("no \"") + key + "\" list allowing the extension" +
                                  (manifest.contains(other)
                                       ? std::string(" (it has \"") + other +
                                             "\": a manifest for the other kind of browser)"
                                       : std::string()));
        return;
    }
    for (const json& entry : *allowed) {
        const bool well_formed =
            entry.is_string() && (firefox ? is_firefox_addon_id(entry.get<std::string>())
                                          : is_extension_origin(entry.get<std::string>()));
        if (!well_formed) {
            findings.faults.push_back(quoted(entry) + " in \"" + key + "\" is not " +
                                      (firefox ? "a Firefox add-on id (name@domain or {uuid})"
                                               : "an extension origin (chrome-extension://<32 "
                                                 "letters a-p>/)"));
        } else {
            findings.allowed.push_back(entry.get<std::string>());
        }
    }
}

}  // namespace

bool is_extension_origin(std::string_view origin) {
    constexpr std::string_view scheme = "chrome-extension://";
    if (!origin.starts_with(scheme) || !origin.ends_with('/')) return false;
    const std::string_view id = origin.substr(scheme.size(), origin.size() - scheme.size() - 1);
    return id.size() == 32 && all_of_chars(id, [](char c) { return c >= 'a' && c <= 'p'; });
}

bool is_firefox_addon_id(std::string_view id) {
    if (is_braced_guid(id)) return true;
    const std::size_t at = id.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view domain = id.substr(at + 1);
    return !domain.empty() && all_of_chars(id.substr(0, at), is_id_char) &&
           all_of_chars(domain, is_id_char);
}

ManifestFindings check_host_manifest(const std::string& text, ManifestKind kind,
                                     const std::string& manifest_file,
                                     const std::optional<std::string>& bridge_path) {
    ManifestFindings findings;
    const json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        findings.faults.emplace_back("not a valid JSON object");
        return findings;
    }
    for (const auto& [key, wanted] :
         {std::pair<const char*, std::string_view>{"name", HOST_NAME}, {"type", "stdio"}}) {
        if (auto fault = text_member_fault(manifest, key, wanted)) {
            findings.faults.push_back(std::move(*fault));
        }
    }
    check_path(manifest, manifest_file, bridge_path, findings);
    check_allowed(manifest, kind, findings);
    return findings;
}

}  // namespace vornalt
