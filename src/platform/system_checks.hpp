#pragma once
// The system services the bridge depends on, examined without using them: the
// smart-card service and what the confirmation dialog needs. Each answer says what
// was looked at, what was found and, when it falls short, what to do.
#include <string>
#include <vector>

namespace vornalt::platform {

struct SystemCheck {
    bool met = false;     // nothing to fix here
    std::string subject;  // what was looked at, e.g. "pcscd socket /run/pcscd/pcscd.comm"
    std::string finding;  // what was found, e.g. "present", "not found"
    std::string remedy;   // what to do when not met; may be empty otherwise
};

// Whether the smart-card service the middleware talks to is there: pcscd's socket on
// Linux (PCSCLITE_CSOCK_NAME honoured), the Smart Card service (SCardSvr) on Windows.
SystemCheck check_smart_card_service();

// What the confirmation dialog needs: the program it would start and,
// on Linux, a display to show it on.
std::vector<SystemCheck> check_dialog_prerequisites();

}  // namespace vornalt::platform
