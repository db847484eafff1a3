#pragma once
// The folders Windows names itself, wherever they live: never a drive letter of our own.
#include <shtypes.h>
#include <windows.h>

#include <optional>
#include <string>

namespace vornalt::platform {

// The system folder (GetSystemDirectoryW, "C:\Windows\System32" on a standard install),
// or nothing when Windows does not say.
std::optional<std::wstring> system_folder();

// A known folder such as FOLDERID_ProgramFiles, as it is on this machine, or nothing
// when it has none.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID folder);

// True when the path names an existing file, not a folder.
bool is_existing_file(const std::wstring& path);

}  // namespace vornalt::platform
