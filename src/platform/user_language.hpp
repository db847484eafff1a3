#pragma once
// Which of the bridge's four languages the user's desktop asks for. The texts in
// those languages live above this layer; this only reads the desktop's setting.
#include <cctype>
#include <string>
#include <string_view>

namespace vornalt::platform {

enum class Language { english, dutch, french, german };

struct LanguageChoice {
    Language language = Language::english;
    // The setting that decided, as the system names it, e.g. "LC_ALL=nl_BE.UTF-8" or
    // "GetUserPreferredUILanguages: fr-BE".
    std::string decided_by;
};

// Read afresh on each call. Linux follows gettext: LANGUAGE's first entry unless the
// locale is C or POSIX, else the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty. Windows asks for the user's preferred UI language. Anything that is
// not Dutch, French or German is English.
LanguageChoice user_language();

// The language of a locale name or language tag ("nl_BE.UTF-8", "fr-BE", "de"): its
// language code, up to the first "_", "-", "." or "@". Shared by both systems.
inline Language language_of_tag(std::string_view tag) {
    const std::size_t end = tag.find_first_of("_-.@");
    std::string code(tag.substr(0, end));
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (code == "nl") return Language::dutch;
    if (code == "fr") return Language::french;
    if (code == "de") return Language::german;
    return Language::english;
}

}  // namespace vornalt::platform
