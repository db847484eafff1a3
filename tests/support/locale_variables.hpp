#pragma once
// Sets the variables that choose the confirmation's language for the length of a
// test, unsetting those not given, and puts back what was there before.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vornalt::test {

inline constexpr const char* LOCALE_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

class LocaleVariables {
public:
    explicit LocaleVariables(const std::map<std::string, std::string>& settings = {}) {
        for (const char* name : LOCALE_VARIABLES) {
            const char* value = std::getenv(name);
            saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        apply(settings);
    }
    ~LocaleVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;

    // Exactly these settings; the other locale variables are unset.
    static void apply(const std::map<std::string, std::string>& settings) {
        for (const char* name : LOCALE_VARIABLES) {
            const auto found = settings.find(name);
            if (found != settings.end()) {
                ::setenv(name, found->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vornalt::test
