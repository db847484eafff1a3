#include "platform/system_checks.hpp"

#include <sys/stat.h>

#include <utility>

#include "platform/dialog_process.hpp"
#include "platform/environment.hpp"
#include "platform/posix/program_search.hpp"

namespace vornalt::platform {

namespace {

// Where libpcsclite looks for pcscd unless PCSCLITE_CSOCK_NAME says otherwise.
constexpr const char* DEFAULT_PCSCD_SOCKET = "/run/pcscd/pcscd.comm";

// The dialog's own rule decides; the report names the variable that satisfied it.
SystemCheck display_check() {
    if (auto missing = dialog_display_missing()) {
        return {false, "display", std::move(*missing),
                "run this from a terminal of your desktop session; a browser started there "
                "gives the bridge the display to show the confirmation on"};
    }
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (const auto value = get_env(variable); value && !value->empty()) {
            return {true, "display", std::string(variable) + "=" + *value, ""};
        }
    }
    return {true, "display", "present", ""};
}

}  // namespace

// Only the socket's existence is examined: with socket activation it is there before
// pcscd runs, and connecting would start the daemon.
SystemCheck check_smart_card_service() {
    const auto configured = get_env("PCSCLITE_CSOCK_NAME");
    const std::string socket_path =
        configured && !configured->empty() ? *configured : DEFAULT_PCSCD_SOCKET;
    SystemCheck check{false, "pcscd socket " + socket_path, "", ""};
    struct stat info;
    if (::stat(socket_path.c_str(), &info) != 0) {
        check.finding = "not found, so the smart-card service pcscd is not running";
        check.remedy =
            "install and start pcscd: sudo apt install pcscd && sudo systemctl enable --now "
            "pcscd.socket";
    } else if (!S_ISSOCK(info.st_mode)) {
        check.finding = "something other than a socket is there";
        check.remedy = "restart pcscd: sudo systemctl restart pcscd.socket pcscd";
    } else {
        check.met = true;
        check.finding = "present";
    }
    return check;
}

std::vector<SystemCheck> check_dialog_prerequisites() {
    SystemCheck program{false, "zenity", "", ""};
    if (const auto found = find_program("zenity")) {
        program.met = true;
        program.finding = "found at " + *found;
    } else {
        program.finding = "not found on PATH";
        program.remedy = "install zenity: sudo apt install zenity";
    }
    return {program, display_check()};
}

}  // namespace vornalt::platform
