// The locale the confirmation dialog runs in, read from the locale variables and the C
// library's locales. LOCPATH points at an empty folder, so that only the built-in C
// and C.UTF-8 locales exist whatever this machine has generated.
#include "platform/dialog_locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/temporary_directory.hpp"

namespace vornalt::platform {
namespace {

using Settings = std::map<std::string, std::string>;

constexpr const char* VARIABLES[] = {"LC_ALL", "LC_CTYPE", "LC_TIME", "LC_MESSAGES",
                                     "LANG",   "LANGUAGE", "LOCPATH"};

// Exactly these variables for the length of a test; what was there comes back after.
class Variables {
public:
    explicit Variables(const Settings& settings) {
        for (const char* name : VARIABLES) {
            const char* value = std::getenv(name);
            saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            const auto wanted = settings.find(name);
            if (wanted != settings.end()) {
                ::setenv(name, wanted->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~Variables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DialogLocale, RunsInAUtf8LocaleThatExists) {
    const test::TemporaryDirectory no_locales("vornalt-no-locales");
    const struct {
        Settings settings;
        std::string setting;
        std::string shortfall;
        std::optional<std::string> runs_in;
    } cases[] = {
        // The user's own, when the C library has it in UTF-8.
        {{{"LANG", "C.UTF-8"}}, "LANG=C.UTF-8", "", std::nullopt},
        // A desktop locale that was never generated: GTK would fall back to C.
        {{{"LANG", "fr_BE.UTF-8"}}, "LANG=fr_BE.UTF-8", "is not installed", "C.UTF-8"},
        // LC_ALL decides alone, over a missing LANG.
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_BE.UTF-8"}}, "LC_ALL=C.UTF-8", "", std::nullopt},
        // Any one category missing makes GTK's setlocale fail as a whole.
        {{{"LANG", "C.UTF-8"}, {"LC_TIME", "nl_BE.UTF-8"}},
         "LC_TIME=nl_BE.UTF-8",
         "is not installed",
         "C.UTF-8"},
        // The character set comes from LC_CTYPE before LANG.
        {{{"LANG", "C.UTF-8"}, {"LC_CTYPE", "POSIX"}},
         "LC_CTYPE=POSIX",
         "is not UTF-8 (ANSI_X3.4-1968)",
         "C.UTF-8"},
        // Nothing set: the C locale, ASCII only.
        {{}, "", "is not UTF-8 (ANSI_X3.4-1968)", "C.UTF-8"},
    };
    for (const auto& c : cases) {
        Settings settings = c.settings;
        settings["LOCPATH"] = no_locales.path().string();
        settings["LANGUAGE"] = "fr";  // never a locale: only picks the language
        const Variables variables(settings);
        const DialogLocale locale = dialog_locale();
        EXPECT_EQ(locale.setting, c.setting) << c.setting;
        EXPECT_EQ(locale.shortfall, c.shortfall) << c.setting;
        EXPECT_EQ(locale.runs_in, c.runs_in) << c.setting;
    }
}

}  // namespace
}  // namespace vornalt::platform
