#pragma once
// Reading the registry's 64-bit view, where the browsers and the installer keep
// their keys.
#include <windows.h>

#include <optional>
#include <string>

namespace vornalt::platform {

enum class KeyState { absent, present };

// Whether the key exists under the root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE).
KeyState registry_key_state(HKEY root, const std::wstring& subkey);

// The key's default value when the key exists and that value is text (REG_SZ);
// nothing otherwise.
std::optional<std::string> registry_default_text(HKEY root, const std::wstring& subkey);

}  // namespace vornalt::platform
