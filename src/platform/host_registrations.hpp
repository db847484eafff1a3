#pragma once
// Where each browser looks for the native-messaging host's manifest on this system,
// and the signs that a browser is installed or has been used. Reading and judging the manifests is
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
    std::vector<ManifestLocation> locations;  // in the order the browser reads them
    // The browser's program where it was found (Linux), whether or not it ever ran.
    std::optional<std::string> program;
    // A sign that the browser is installed and has been used: a file its first run
    // writes into the user's profile (Linux), or a key its installer or first run
    // leaves (Windows). Never a folder that a registration alone creates.
    std::optional<std::string> installed_sign;
    std::vector<SandboxedBrowser> sandboxed;
    std::string how_to_register;         // registers the host for this user
    std::string how_to_register_system;  // registers it for every user of the system
};

// `bridge_path` is this executable, for the registration advice. On Linux the
// system's folders are taken under VORNALT_SYSTEM_ROOT when it is set (an image or a
// chroot examined from outside), else under /.
BrowserPlaces browser_places(Browser browser, const std::string& bridge_path);

// True when the system's package manager holds the bridge's package as removed but
// not purged, its configuration files (older packages' system-wide manifests among
// them) left behind: Debian's "config-files" state. Always false on Windows.
bool package_left_configuration();

// The command that removes what such a package left behind.
std::string purge_package_command();

// The manifest's "path" as the browser would resolve it: on Linux only an absolute
// path counts; on Windows a relative one is taken from the manifest's folder. Nothing
// when the browser would not accept it.
std::optional<std::string> resolve_host_path(const std::string& manifest_file,
                                             const std::string& host_path);

}  // namespace vornalt::platform
