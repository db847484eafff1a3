#include "platform/host_registrations.hpp"

#include <windows.h>

#include "platform/windows/registry.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

constexpr const wchar_t* APP_PATHS = L"Microsoft\\Windows\\CurrentVersion\\App Paths\\";

struct BrowserKeys {
    // The folders of host keys under Software, in the order the browser reads them.
    const wchar_t* hosts[2];
    // Keys under Software that an installed browser leaves: its App Paths entry, or
    // the launch beacon of its own key. Never the host folders, which a
    // registration alone creates.
    std::wstring installed[2];
};

// Brave has no host key of its own on Windows: it reads Google Chrome's, and
// Chromium falls back to it.
BrowserKeys keys_of(Browser browser) {
    constexpr const wchar_t* CHROME_HOSTS = L"Google\\Chrome\\NativeMessagingHosts";
    switch (browser) {
        case Browser::chromium:
            return {{L"Chromium\\NativeMessagingHosts", CHROME_HOSTS},
                    {L"Chromium\\BLBeacon", std::wstring(APP_PATHS) + L"chromium.exe"}};
        case Browser::chrome:
            return {{CHROME_HOSTS, nullptr},
                    {std::wstring(APP_PATHS) + L"chrome.exe", L"Google\\Chrome\\BLBeacon"}};
        case Browser::edge:
            return {{L"Microsoft\\Edge\\NativeMessagingHosts", nullptr},
                    {std::wstring(APP_PATHS) + L"msedge.exe", L"Microsoft\\Edge\\BLBeacon"}};
        case Browser::brave:
            return {{CHROME_HOSTS, nullptr},
                    {std::wstring(APP_PATHS) + L"brave.exe", L"BraveSoftware\\Brave-Browser"}};
        case Browser::firefox:
            break;
    }
    return {{L"Mozilla\\NativeMessagingHosts", nullptr},
            {std::wstring(APP_PATHS) + L"firefox.exe", L"Mozilla\\Mozilla Firefox"}};
}

struct Root {
    HKEY key;
    const char* name;
    const char* scope;
};

// The browsers read the user's key before the machine's.
const Root ROOTS[] = {{HKEY_CURRENT_USER, "HKCU", "per user"},
                      {HKEY_LOCAL_MACHINE, "HKLM", "system"}};

ManifestLocation key_location(const Root& root, const std::wstring& subkey) {
    ManifestLocation location{root.scope, std::string(root.name) + "\\" + to_utf8_lossy(subkey),
                              std::nullopt, std::nullopt};
    if (registry_key_state(root.key, subkey) == KeyState::absent) return location;
    location.manifest_file = registry_default_text(root.key, subkey);
    if (!location.manifest_file || location.manifest_file->empty()) {
        location.manifest_file.reset();
        location.problem = "the key's default value does not name the manifest file";
    }
    return location;
}

bool is_absolute_windows_path(const std::string& path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool unc = path.starts_with("\\\\") || path.starts_with("//");
    return drive || unc;
}

}  // namespace

BrowserPlaces browser_places(Browser browser, const std::string& bridge_path) {
    const BrowserKeys keys = keys_of(browser);
    BrowserPlaces places;
    for (const wchar_t* hosts : keys.hosts) {
        if (hosts == nullptr) continue;
        const std::wstring host_key = std::wstring(L"Software\\") + hosts + L"\\com.vornalt.bridge";
        for (const Root& root : ROOTS) places.locations.push_back(key_location(root, host_key));
    }
    const std::wstring host_key =
        std::wstring(L"Software\\") + keys.hosts[0] + L"\\com.vornalt.bridge";
    for (const Root& root : ROOTS) {
        for (const std::wstring& installed : keys.installed) {
            if (places.installed_sign) break;
            const std::wstring subkey = L"Software\\" + installed;
            if (registry_key_state(root.key, subkey) == KeyState::present) {
                places.installed_sign = std::string(root.name) + "\\" + to_utf8_lossy(subkey);
            }
        }
    }
    const std::string folder = bridge_path.substr(0, bridge_path.find_last_of("\\/") + 1);
    const auto reg_add = [&](const char* root) {
        return "reg add \"" + std::string(root) + "\\" + to_utf8_lossy(host_key) +
               "\" /ve /t REG_SZ /d \"" + folder + "com.vornalt.bridge.json\" /f";
    };
    places.how_to_register = "run the Vornalt installer (MSI), or write a manifest for " +
                             bridge_path + " and point the key at it: " + reg_add("HKCU");
    places.how_to_register_system =
        "run the Vornalt installer (MSI) again, or as administrator write a manifest for " +
        bridge_path + " and point the key at it: " + reg_add("HKLM");
    return places;
}

bool package_left_configuration() {
    return false;
}

std::string purge_package_command() {
    return "";
}

// A relative "path" is taken from the manifest's folder, as the browsers do on Windows.
std::optional<std::string> resolve_host_path(const std::string& manifest_file,
                                             const std::string& host_path) {
    if (host_path.empty()) return std::nullopt;
    if (is_absolute_windows_path(host_path)) return host_path;
    const std::size_t folder_end = manifest_file.find_last_of("\\/");
    if (folder_end == std::string::npos) return std::nullopt;
    return manifest_file.substr(0, folder_end + 1) + host_path;
}

}  // namespace vornalt::platform
