#pragma once
// Starts the confirmation dialog's process and waits for it without a time limit.
#include <expected>
#include <string>

namespace vornalt::platform {

// The child's exit code (0 means the user chose OK), or the system's description
// of why it could not be started or waited for. The texts reach the child only
// through its environment (VN_TITLE, VN_BODY) and, on Linux, zenity's arguments.
std::expected<int, std::string> run_confirmation_dialog(const std::string& title,
                                                        const std::string& body);

}  // namespace vornalt::platform
