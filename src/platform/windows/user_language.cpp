#include "platform/user_language.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

// The first of the user's preferred UI languages ("fr-BE"), or nothing.
std::optional<std::string> preferred_ui_language() {
    ULONG count = 0;
    ULONG size = 0;
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
        return std::nullopt;
    }
    // A list of names, each ended by a NUL, the list by one more.
    std::wstring names(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) ||
        count == 0 || names[0] == L'\0') {
        return std::nullopt;
    }
    return to_utf8_lossy(names.c_str());
}

// The name of the default UI language ("fr-BE"), or its number when it has none.
std::string default_ui_language() {
    const LANGID id = ::GetUserDefaultUILanguage();
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (::LCIDToLocaleName(MAKELCID(id, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
        return to_utf8_lossy(name);
    }
    // A LANGID without a name still carries its primary language.
    switch (PRIMARYLANGID(id)) {
        case LANG_DUTCH:
            return "nl";
        case LANG_FRENCH:
            return "fr";
        case LANG_GERMAN:
            return "de";
        default:
            return "language id " + std::to_string(id);
    }
}

}  // namespace

LanguageChoice user_language() {
    if (auto preferred = preferred_ui_language()) {
        const Language language = language_of_tag(*preferred);
        return {language, "GetUserPreferredUILanguages: " + *preferred};
    }
    std::string fallback = default_ui_language();
    const Language language = language_of_tag(fallback);
    return {language, "GetUserDefaultUILanguage: " + fallback};
}

}  // namespace vornalt::platform
