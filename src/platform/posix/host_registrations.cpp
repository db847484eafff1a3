#include "platform/host_registrations.hpp"

#include <pwd.h>
#include <unistd.h>

#include "platform/environment.hpp"

namespace vornalt::platform {

namespace {

constexpr const char* MANIFEST_NAME = "com.vornalt.bridge.json";

constexpr const char* SNAP_CHROMIUM_NOTE =
    "a browser from Snap runs confined and cannot start programs outside its snap, so "
    "native-messaging hosts such as the bridge do not work there; use the browser from a "
    "package (.deb) instead";
constexpr const char* SNAP_FIREFOX_NOTE =
    "Firefox from Snap starts native-messaging hosts only through the desktop's "
    "WebExtensions portal where the system has one; it then reads the same manifests as a "
    "packaged Firefox and asks once for permission. Without the portal it cannot start "
    "the bridge: use Firefox from a package (.deb) instead";
constexpr const char* FLATPAK_NOTE =
    "a browser from Flatpak starts native-messaging hosts inside its own sandbox, where "
    "the bridge, its manifest folders and the smart-card service are out of reach; it "
    "does not work without hand-made workarounds. Use the browser from a package instead";

std::string home_folder() {
    if (auto home = get_env("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "";
}

// Chromium and its relatives follow XDG_CONFIG_HOME; an empty value counts as unset.
std::string config_folder(const std::string& home) {
    if (auto config = get_env("XDG_CONFIG_HOME"); config && !config->empty()) return *config;
    return home + "/.config";
}

ManifestLocation folder_location(std::string scope, const std::string& folder) {
    ManifestLocation location{std::move(scope), folder, std::nullopt, std::nullopt};
    const std::string file = folder + "/" + MANIFEST_NAME;
    if (path_exists(file)) location.manifest_file = file;
    return location;
}

struct BrowserFolders {
    const char* system_folder;
    const char* user_folder;  // under the config folder; Firefox's under the home folder
    const char* profile_folder;
    const char* snap;     // under ~/snap, or nullptr
    const char* flatpak;  // application id under ~/.var/app, or nullptr
    const char* register_option;
};

BrowserFolders folders_of(Browser browser) {
    switch (browser) {
        case Browser::chromium:
            return {"/etc/chromium/native-messaging-hosts",
                    "chromium/NativeMessagingHosts",
                    "chromium",
                    "chromium",
                    "org.chromium.Chromium",
                    "--extension-id <id> --browser chromium"};
        case Browser::chrome:
            return {"/etc/opt/chrome/native-messaging-hosts",
                    "google-chrome/NativeMessagingHosts",
                    "google-chrome",
                    nullptr,
                    "com.google.Chrome",
                    "--extension-id <id> --browser chrome"};
        case Browser::edge:
            return {"/etc/opt/edge/native-messaging-hosts",
                    "microsoft-edge/NativeMessagingHosts",
                    "microsoft-edge",
                    nullptr,
                    "com.microsoft.Edge",
                    "--extension-id <id> --browser edge"};
        case Browser::brave:
            return {"/etc/opt/brave.com/brave/native-messaging-hosts",
                    "BraveSoftware/Brave-Browser/NativeMessagingHosts",
                    "BraveSoftware/Brave-Browser",
                    "brave",
                    "com.brave.Browser",
                    "--extension-id <id> --browser brave"};
        case Browser::firefox:
            break;
    }
    return {"/usr/lib/mozilla/native-messaging-hosts",
            ".mozilla/native-messaging-hosts",
            ".mozilla/firefox",
            "firefox",
            "org.mozilla.firefox",
            "--firefox-id <id> --browser firefox"};
}

}  // namespace

BrowserPlaces browser_places(Browser browser, const std::string& bridge_path) {
    const BrowserFolders folders = folders_of(browser);
    const std::string home = home_folder();
    // Firefox keeps its folders in the home folder and ignores XDG_CONFIG_HOME.
    const std::string user_base = browser == Browser::firefox ? home : config_folder(home);

    BrowserPlaces places;
    const ManifestLocation system = folder_location("system", folders.system_folder);
    const ManifestLocation user =
        folder_location("per user", user_base + "/" + folders.user_folder);
    // Chromium reads the system folder first; Firefox the user's.
    if (browser == Browser::firefox) {
        places.locations = {user, system};
    } else {
        places.locations = {system, user};
    }
    if (const std::string profile = user_base + "/" + folders.profile_folder;
        path_exists(profile)) {
        places.installed_sign = profile;
    }
    if (folders.snap != nullptr) {
        if (const std::string snap = home + "/snap/" + folders.snap; path_exists(snap)) {
            places.sandboxed.push_back(
                {snap, browser == Browser::firefox ? SNAP_FIREFOX_NOTE : SNAP_CHROMIUM_NOTE});
        }
    }
    if (const std::string flatpak = home + "/.var/app/" + folders.flatpak; path_exists(flatpak)) {
        places.sandboxed.push_back({flatpak, FLATPAK_NOTE});
    }
    places.how_to_register = "scripts/register-host --binary " + bridge_path + " " +
                             folders.register_option +
                             " (or install the vornalt-bridge package built with the "
                             "extension's ids)";
    return places;
}

std::optional<std::string> resolve_host_path(const std::string&, const std::string& host_path) {
    // The browsers refuse a relative path on Linux.
    if (!host_path.starts_with('/')) return std::nullopt;
    return host_path;
}

}  // namespace vornalt::platform
