#pragma once
// Judging one native-messaging host manifest as a browser would read it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornalt {

inline constexpr std::string_view HOST_NAME = "com.vornalt.bridge";

// Chromium-family manifests allow extension origins; Firefox's allow add-on ids.
enum class ManifestKind { chromium, firefox };

struct ManifestFindings {
    std::vector<std::string> faults;   // empty: the browser can start this bridge from it
    std::vector<std::string> allowed;  // the origins or ids it allows, as written
};

// `text` is the manifest file's content, `manifest_file` where it lies (a relative
// "path" may be taken from its folder where the system allows it), `bridge_path`
// this executable when known.
ManifestFindings check_host_manifest(const std::string& text, ManifestKind kind,
                                     const std::string& manifest_file,
                                     const std::optional<std::string>& bridge_path);

// "chrome-extension://" and 32 letters a to p, then "/".
bool is_extension_origin(std::string_view origin);
// name@domain (the name may be empty, the domain not), or a GUID in braces.
bool is_firefox_addon_id(std::string_view id);

}  // namespace vornalt
