#include "platform/user_language.hpp"

#include <optional>
#include <utility>

#include "platform/environment.hpp"

namespace vornalt::platform {

namespace {

std::optional<std::string> set_and_not_empty(const char* name) {
    auto value = get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

// As gettext picks a message catalogue: LANGUAGE is a list of preferences that the C
// locale ignores, since a program in that locale is expected to speak plainly.
LanguageChoice user_language() {
    std::string locale_setting;  // "LANG=fr_BE.UTF-8", or empty when none is set
    std::string locale = "C";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = set_and_not_empty(name)) {
            locale = *value;
            locale_setting = std::string(name) + "=" + *value;
            break;
        }
    }
    const auto preferences = set_and_not_empty("LANGUAGE");
    const bool c_locale = locale == "C" || locale == "POSIX";
    if (preferences && !c_locale) {
        const std::string_view list = *preferences;
        // Empty entries are skipped, as gettext skips them.
        std::size_t start = list.find_first_not_of(':');
        if (start != std::string_view::npos) {
            const std::string_view first = list.substr(start, list.find(':', start) - start);
            std::string decided_by = "LANGUAGE=" + *preferences;
            if (first.size() != list.size()) {
                decided_by += " (first entry " + std::string(first) + ")";
            }
            return {language_of_tag(first), std::move(decided_by)};
        }
    }
    std::string decided_by = locale_setting.empty()
                                 ? std::string("none of LC_ALL, LC_MESSAGES, LANG is set")
                                 : locale_setting;
    if (preferences && c_locale) {
        decided_by += " (the C locale ignores LANGUAGE=" + *preferences + ")";
    }
    return {language_of_tag(locale), std::move(decided_by)};
}

}  // namespace vornalt::platform
