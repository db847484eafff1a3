#pragma once
// UTF-8 and UTF-16 conversions for the wide Windows calls.
#include <optional>
#include <string>
#include <string_view>

namespace vornalt::platform {

// Nothing when the text is not well-formed UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8);

// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view wide);

// Unpaired surrogates become U+FFFD: for texts that are only shown.
std::string to_utf8_lossy(std::wstring_view wide);

}  // namespace vornalt::platform
