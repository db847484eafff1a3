#include "platform/dialog_locale.hpp"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"

namespace vornalt::platform {

namespace {

struct LocaleRelease {
    void operator()(locale_t locale) const { ::freelocale(locale); }
};
using OwnedLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleRelease>;

// The C library's locale of that name with every category, as setlocale would load it
// for the dialog's program (LOCPATH included), or nothing when it lacks one.
OwnedLocale load_locale(const std::string& name) {
    return OwnedLocale(::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr)));
}

bool is_utf8(const OwnedLocale& locale) {
    const std::string_view codeset = ::nl_langinfo_l(CODESET, locale.get());
    return codeset == "UTF-8";
}

std::optional<std::string> set_and_not_empty(const char* name) {
    auto value = get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// GTK's setlocale(LC_ALL, "") fails as a whole when any category's locale is missing:
// LC_ALL decides alone when set, else each LC_ variable and LANG for the rest.
constexpr std::array<const char*, 13> CATEGORY_VARIABLES = {
    "LC_CTYPE",       "LC_MESSAGES",       "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",
    "LC_MONETARY",    "LC_PAPER",          "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE",
    "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG",
};

// fr_BE.ISO-8859-1@euro -> fr_BE.UTF-8@euro; the C and POSIX locales -> nothing.
std::optional<std::string> utf8_variant(std::string_view name) {
    const std::size_t modifier = name.find('@');
    const std::string_view base = name.substr(0, name.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
    std::string variant = std::string(base) + ".UTF-8";
    if (modifier != std::string_view::npos) variant += name.substr(modifier);
    return variant;
}

// "LANG=fr_BE.UTF-8", as the environment holds it.
std::string assignment(std::string_view variable, std::string_view name) {
    std::string text(variable);
    text += '=';
    text += name;
    return text;
}

}  // namespace

DialogLocale dialog_locale() {
    DialogLocale result;
    // The variable that names the character set, and its locale name.
    std::string ctype_name = "C";
    std::vector<std::pair<std::string, std::string>> settings;  // variable, locale name
    if (auto all = set_and_not_empty("LC_ALL")) {
        settings.emplace_back("LC_ALL", *all);
    } else {
        for (const char* variable : CATEGORY_VARIABLES) {
            if (auto value = set_and_not_empty(variable)) settings.emplace_back(variable, *value);
        }
    }
    for (const auto& [variable, name] : settings) {
        if (variable == "LC_ALL" || variable == "LC_CTYPE" || variable == "LANG") {
            ctype_name = name;
            result.setting = assignment(variable, name);
            break;
        }
    }

    for (const auto& [variable, name] : settings) {
        if (!load_locale(name)) {
            result.setting = assignment(variable, name);
            result.shortfall = "is not installed";
            break;
        }
    }
    if (result.shortfall.empty()) {
        const OwnedLocale ctype = load_locale(ctype_name);
        if (!ctype) {
            result.shortfall = "is not installed";
        } else if (!is_utf8(ctype)) {
            result.shortfall =
                "is not UTF-8 (" + std::string(::nl_langinfo_l(CODESET, ctype.get())) + ")";
        } else {
            return result;
        }
    }

    // The user's own locale in UTF-8 first, so that GTK's own words stay theirs.
    std::vector<std::string> candidates;
    if (auto variant = utf8_variant(ctype_name)) candidates.push_back(std::move(*variant));
    candidates.emplace_back("C.UTF-8");
    for (const std::string& candidate : candidates) {
        if (const OwnedLocale locale = load_locale(candidate); locale && is_utf8(locale)) {
            result.runs_in = candidate;
            break;
        }
    }
    return result;
}

}  // namespace vornalt::platform
