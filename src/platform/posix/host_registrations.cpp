#include "platform/host_registrations.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"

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

// The system's folders, under VORNALT_SYSTEM_ROOT when it names one.
std::string system_root() {
    auto root = get_env("VORNALT_SYSTEM_ROOT");
    if (!root) return "";
    while (!root->empty() && root->back() == '/') root->pop_back();
    return *root;
}

struct BrowserFolders {
    const char* system_folder;
    const char* user_folder;  // under the config folder; Firefox's under the home folder
    // Files the browser writes into the user's profile when it first runs: under the
    // config folder for the Chromium family; for Firefox under the home folder and, for
    // profiles made since it follows XDG, under the config folder.
    std::vector<const char*> profile_files;
    std::vector<const char*> xdg_profile_files;
    // Where its packages put the program, most likely first.
    std::vector<const char*> programs;
    const char* snap;     // under ~/snap, or nullptr
    const char* flatpak;  // application id under ~/.var/app, or nullptr
    const char* register_option;
};

BrowserFolders folders_of(Browser browser) {
    switch (browser) {
        case Browser::chromium:
            return {"/etc/chromium/native-messaging-hosts",
                    "chromium/NativeMessagingHosts",
                    {"chromium/Local State"},
                    {},
                    {"/usr/lib/chromium/chromium", "/usr/bin/chromium",
                     "/usr/lib/chromium-browser/chromium-browser", "/usr/bin/chromium-browser"},
                    "chromium",
                    "org.chromium.Chromium",
                    "--extension-id <id> --browser chromium"};
        case Browser::chrome:
            return {"/etc/opt/chrome/native-messaging-hosts",
                    "google-chrome/NativeMessagingHosts",
                    {"google-chrome/Local State"},
                    {},
                    {"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable",
                     "/usr/bin/google-chrome"},
                    nullptr,
                    "com.google.Chrome",
                    "--extension-id <id> --browser chrome"};
        case Browser::edge:
            return {"/etc/opt/edge/native-messaging-hosts",
                    "microsoft-edge/NativeMessagingHosts",
                    {"microsoft-edge/Local State"},
                    {},
                    {"/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge-stable",
                     "/usr/bin/microsoft-edge"},
                    nullptr,
                    "com.microsoft.Edge",
                    "--extension-id <id> --browser edge"};
        case Browser::brave:
            return {"/etc/opt/brave.com/brave/native-messaging-hosts",
                    "BraveSoftware/Brave-Browser/NativeMessagingHosts",
                    {"BraveSoftware/Brave-Browser/Local State"},
                    {},
                    {"/opt/brave.com/brave/brave", "/usr/bin/brave-browser"},
                    "brave",
                    "com.brave.Browser",
                    "--extension-id <id> --browser brave"};
        case Browser::firefox:
            break;
    }
    return {"/usr/lib/mozilla/native-messaging-hosts",
            ".mozilla/native-messaging-hosts",
            {".mozilla/firefox/profiles.ini"},
            {"mozilla/firefox/profiles.ini"},
            {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox", "/usr/bin/firefox-esr",
             "/usr/bin/firefox"},
            "firefox",
            "org.mozilla.firefox",
            "--firefox-id <id> --browser firefox"};
}

// The registration tool that came with this program: the package puts it in
// share/vornalt-bridge beside the bin folder the program runs from; a build from
// source has it in the source tree's scripts folder.
std::string registration_tool(const std::string& bridge_path) {
    const std::size_t slash = bridge_path.find_last_of('/');
    if (slash != std::string::npos && slash >= 4 &&
        bridge_path.compare(slash - 4, 4, "/bin") == 0) {
        std::string tool = bridge_path.substr(0, slash - 4) + "/share/vornalt-bridge/register-host";
        if (path_exists(tool)) return tool;
    }
    return "scripts/register-host";
}

}  // namespace

BrowserPlaces browser_places(Browser browser, const std::string& bridge_path) {
    const BrowserFolders folders = folders_of(browser);
    const std::string root = system_root();
    const std::string home = home_folder();
    const std::string config = config_folder(home);
    // Firefox reads a user's manifests from the home folder only, whatever
    // XDG_CONFIG_HOME says, even the versions that keep new profiles under it.
    const std::string user_base = browser == Browser::firefox ? home : config;

    BrowserPlaces places;
    const ManifestLocation system = folder_location("system", root + folders.system_folder);
    const ManifestLocation user =
        folder_location("per user", user_base + "/" + folders.user_folder);
    // Chromium reads the system folder first; Firefox the user's.
    if (browser == Browser::firefox) {
        places.locations = {user, system};
    } else {
        places.locations = {system, user};
    }
    for (const char* program : folders.programs) {
        if (is_executable_file(root + program)) {
            places.program = root + program;
            break;
        }
    }
    std::vector<std::string> profile_files;
    profile_files.reserve(folders.profile_files.size() + folders.xdg_profile_files.size());
    for (const char* file : folders.profile_files) profile_files.push_back(user_base + "/" + file);
    for (const char* file : folders.xdg_profile_files) profile_files.push_back(config + "/" + file);
    for (const std::string& file : profile_files) {
        if (path_exists(file)) {
            places.installed_sign = file;
            break;
        }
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
    const std::string tool = registration_tool(bridge_path);
    const std::string arguments =
        " --binary " + bridge_path + " " + std::string(folders.register_option);
    places.how_to_register = tool + arguments;
    places.how_to_register_system = "sudo " + tool + " --system" + arguments;
    if (tool.starts_with("scripts/")) {
        places.how_to_register += " (from the source tree)";
        places.how_to_register_system +=
            " (from the source tree; or install the vornalt-bridge package built with the "
            "extension's ids)";
    }
    return places;
}

bool package_left_configuration() {
    // dpkg's database: one paragraph per package, its "Status:" line the wanted
    // action, the error flag and the state.
    const auto status =
        read_small_file(system_root() + "/var/lib/dpkg/status", std::size_t{64} * 1024 * 1024);
    if (!status) return false;
    const std::string package = "Package: vornalt-bridge\n";
    std::size_t at = status->starts_with(package) ? 0 : status->find("\n" + package);
    if (at == std::string::npos) return false;
    const std::size_t end = status->find("\n\n", at + 1);
    const std::string_view paragraph = std::string_view(*status).substr(
        at, end == std::string::npos ? std::string::npos : end - at);
    return paragraph.find("\nStatus: deinstall ok config-files\n") != std::string_view::npos ||
           paragraph.ends_with("\nStatus: deinstall ok config-files");
}

std::string purge_package_command() {
    return "sudo apt purge vornalt-bridge";
}

std::optional<std::string> resolve_host_path(const std::string&, const std::string& host_path) {
    // The browsers refuse a relative path on Linux.
    if (!host_path.starts_with('/')) return std::nullopt;
    return host_path;
}

}  // namespace vornalt::platform
