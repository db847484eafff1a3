#pragma once
// Which powershell.exe the confirmation dialog runs.
#include <optional>
#include <string>

namespace vornalt::platform {

// Windows' own powershell.exe in the system folder. Only where that file is missing,
// the first powershell.exe in PATH's absolute folders: never one in the working
// directory or beside the bridge, where anyone who can write a file would decide
// what confirms a recovery. Nothing when neither exists.
std::optional<std::wstring> dialog_program();

// Where Windows keeps its own powershell.exe, for the diagnosis's advice.
std::wstring system_dialog_program_location();

}  // namespace vornalt::platform
