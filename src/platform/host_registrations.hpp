#pragma once
// Where each browser looks for the native-messaging host's manifest on this system,
// and the signs that a browser is installed. Reading and judging the manifests is
// not done here.
#include <optional>
#include <string>
#include <vector>

namespace vornalt::platform {

enum class Browser { chromium, chrome, edge, brave, firefox };

// One place a browser reads a manifest from.
struct ManifestLocation {
    std::string scope;  // "per user" or "system"
    std::string place;  // the folder or registry key, as a person would look for it
    // The manifest file this place names, when it names one: on Linux the file when it
    // exists in the folder, on Windows the key's default value (which may name a
    // missing file).
    std::optional<std::string> manifest_file;
    // Set when the place exists but is unusable, e.g. a key without a default value.
    std::optional<std::string> problem;
};

// A copy of the browser in a sandbox (Snap, Flatpak), with what is known about
// native-messaging hosts there.
struct SandboxedBrowser {
    std::string place;
    std::string note;
};

struct BrowserPlaces {
    std::vector<ManifestLocation> locations;    // in the order the browser reads them
    std::optional<std::string> installed_sign;  // a profile folder or registry key found
    std::vector<SandboxedBrowser> sandboxed;
    std::string how_to_register;  // a command or step that registers the host for it
};

// `bridge_path` is this executable, for the registration advice.
BrowserPlaces browser_places(Browser browser, const std::string& bridge_path);

// The manifest's "path" as the browser would resolve it: on Linux only an absolute
// path counts; on Windows a relative one is taken from the manifest's folder. Nothing
// when the browser would not accept it.
std::optional<std::string> resolve_host_path(const std::string& manifest_file,
                                             const std::string& host_path);

}  // namespace vornalt::platform
