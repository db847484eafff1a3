#include "platform/windows/environment_block.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/windows/owners.hpp"

namespace vornalt::platform {

namespace {

// The name ends at the first '=' after the first character: the hidden
// per-drive entries ("=C:=C:\work") start with one.
std::wstring_view name_of(std::wstring_view entry) {
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// Windows compares names ordinally after upper-casing.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) -
           CSTR_EQUAL;
}

}  // namespace

std::optional<std::wstring> environment_block_with(
    const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
    const EnvironmentStrings own(::GetEnvironmentStringsW());
    if (!own) return std::nullopt;

    std::vector<std::wstring> entries;
    for (const wchar_t* entry = own.get(); *entry != L'\0';) {
        const std::wstring_view text(entry);
        const bool replaced = std::ranges::any_of(variables, [&](const auto& variable) {
            return compare_names(name_of(text), variable.first) == 0;
        });
        if (!replaced) entries.emplace_back(text);
        entry += text.size() + 1;
    }
    for (const auto& [name, value] : variables) entries.push_back(name + L"=" + value);
    std::ranges::sort(entries, [](const std::wstring& a, const std::wstring& b) {
        return compare_names(name_of(a), name_of(b)) < 0;
    });

    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace vornalt::platform
