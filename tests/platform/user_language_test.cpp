// The language of the confirmation from the locale variables, as gettext would choose
// a message catalogue.
#include "platform/user_language.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/locale_variables.hpp"

namespace vornalt::platform {
namespace {

using Settings = std::map<std::string, std::string>;

TEST(UserLanguage, FollowsTheLocaleVariablesAsGettextDoes) {
    const struct {
        Settings settings;
        Language language;
        const char* decided_by;
    } cases[] = {
        {{}, Language::english, "none of LC_ALL, LC_MESSAGES, LANG is set"},
        {{{"LANG", "de_AT.UTF-8"}}, Language::german, "LANG=de_AT.UTF-8"},
        {{{"LANG", "en_GB.UTF-8"}}, Language::english, "LANG=en_GB.UTF-8"},
        {{{"LANG", "pt_BR.UTF-8"}}, Language::english, "LANG=pt_BR.UTF-8"},
        {{{"LANG", "fr"}}, Language::french, "LANG=fr"},
        {{{"LANG", "nl_NL@euro"}}, Language::dutch, "LANG=nl_NL@euro"},
        // Low German is not German: the language code must be "de" exactly.
        {{{"LANG", "nds_DE.UTF-8"}}, Language::english, "LANG=nds_DE.UTF-8"},
        // LC_ALL over LC_MESSAGES over LANG; an empty one counts as unset.
        {{{"LC_ALL", "nl_BE.UTF-8"}, {"LANG", "fr_BE.UTF-8"}},
         Language::dutch,
         "LC_ALL=nl_BE.UTF-8"},
        {{{"LC_MESSAGES", "de_BE.UTF-8"}, {"LANG", "fr_BE.UTF-8"}},
         Language::german,
         "LC_MESSAGES=de_BE.UTF-8"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "fr_BE.UTF-8"}},
         Language::french,
         "LANG=fr_BE.UTF-8"},
        // LANGUAGE's first entry decides, unless the locale is C or POSIX.
        {{{"LANGUAGE", "fr:en"}, {"LANG", "nl_BE.UTF-8"}},
         Language::french,
         "LANGUAGE=fr:en (first entry fr)"},
        {{{"LANGUAGE", "pt:de"}, {"LANG", "de_DE.UTF-8"}},
         Language::english,
         "LANGUAGE=pt:de (first entry pt)"},
        {{{"LANGUAGE", ":de_BE:fr"}, {"LANG", "en_US.UTF-8"}},
         Language::german,
         "LANGUAGE=:de_BE:fr (first entry de_BE)"},
        {{{"LANGUAGE", "nl"}, {"LC_ALL", "fr_BE.UTF-8"}}, Language::dutch, "LANGUAGE=nl"},
        {{{"LANGUAGE", "fr:en"}, {"LANG", "C"}},
         Language::english,
         "LANG=C (the C locale ignores LANGUAGE=fr:en)"},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}},
         Language::english,
         "LC_ALL=POSIX (the C locale ignores LANGUAGE=de)"},
        {{{"LANGUAGE", "nl"}},
         Language::english,
         "none of LC_ALL, LC_MESSAGES, LANG is set (the C locale ignores LANGUAGE=nl)"},
        {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, Language::german, "LANG=de_DE.UTF-8"},
    };
    const test::LocaleVariables saved;
    for (const auto& [settings, language, decided_by] : cases) {
        test::LocaleVariables::apply(settings);
        const LanguageChoice choice = user_language();
        std::string shown;
        for (const auto& [name, value] : settings) shown += name + "=" + value + " ";
        EXPECT_EQ(choice.language, language) << shown;
        EXPECT_EQ(choice.decided_by, decided_by) << shown;
    }
}

}  // namespace
}  // namespace vornalt::platform
