#include <optional>
#include <string>
#include <utility>

#include "crypto/libcrypto.hpp"
#include "diagnose/diagnose_sections.hpp"
#include "platform/dialog_locale.hpp"
#include "platform/process_info.hpp"
#include "platform/system_checks.hpp"
#include "platform/user_language.hpp"

namespace vornalt {

namespace {

ReportLine line_of(const platform::SystemCheck& check) {
    return {check.met ? Verdict::ok : Verdict::problem, check.subject + ": " + check.finding,
            check.remedy};
}

std::string_view language_name(platform::Language language) {
    switch (language) {
        case platform::Language::dutch:
            return "Dutch";
        case platform::Language::french:
            return "French";
        case platform::Language::german:
            return "German";
        case platform::Language::english:
            break;
    }
    return "English";
}

// The texts come in four languages; the desktop's setting picks one.
ReportLine language_line() {
    const platform::LanguageChoice choice = platform::user_language();
    return {Verdict::ok,
            "language: " + std::string(language_name(choice.language)) + ", decided by " +
                choice.decided_by,
            ""};
}

// The texts reach zenity as UTF-8; a desktop locale the system lacks would leave GTK
// unable to read them, so the dialog is then started in another one (none on Windows).
std::optional<ReportLine> locale_line(platform::Language language) {
    const platform::DialogLocale locale = platform::dialog_locale();
    const std::string setting = locale.setting.empty()
                                    ? std::string("none of LC_ALL, LC_CTYPE, LANG is set, so C")
                                    : locale.setting;
    if (locale.shortfall.empty()) {
        if (locale.setting.empty()) return std::nullopt;
        return ReportLine{Verdict::ok, "locale: " + setting + "; the dialog runs in it", ""};
    }
    if (!locale.runs_in) {
        return ReportLine{Verdict::problem,
                          "locale: " + setting + " " + locale.shortfall +
                              ", and no UTF-8 locale is installed to show the dialog in",
                          "install a UTF-8 locale: sudo dpkg-reconfigure locales"};
    }
    const std::string runs_in = "the dialog runs in " + *locale.runs_in + ", its texts in " +
                                std::string(language_name(language));
    if (locale.setting.empty())
        return ReportLine{Verdict::ok, "locale: " + setting + "; " + runs_in, ""};
    return ReportLine{Verdict::note, "locale: " + setting + " " + locale.shortfall + "; " + runs_in,
                      "to have other programs in it too, generate the locale: sudo "
                      "dpkg-reconfigure locales"};
}

// Loaded only by the requests that need it, so a missing one would otherwise show only
// when the user signs or recovers.
ReportLine libcrypto_line() {
    const auto libcrypto = crypto::libcrypto();
    if (!libcrypto) {
        return {Verdict::problem, "libcrypto: " + libcrypto.error(),
                "signChallenge and recoveryChallenge need OpenSSL 3's libcrypto; reinstall the "
                "bridge's package, which brings it"};
    }
    return {Verdict::ok,
            "libcrypto: " + std::string((*libcrypto)->OpenSSL_version(OPENSSL_VERSION)) + ", " +
                crypto::libcrypto_origin(),
            ""};
}

}  // namespace

ReportSection bridge_section(std::string_view bridge_title,
                             const std::optional<std::string>& bridge_path,
                             std::optional<std::string_view> card_origins_domain) {
    ReportSection section{"Bridge", {}};
    section.lines.push_back(
        {Verdict::ok, std::string(bridge_title) + " on " + platform::system_description(), ""});
    if (bridge_path) {
        section.lines.push_back({Verdict::ok, "running from " + *bridge_path, ""});
    } else {
        section.lines.push_back({Verdict::note,
                                 "the system does not say where this program runs from, so "
                                 "manifests cannot be compared with it",
                                 "check by hand that the manifests below name this program"});
    }
    if (card_origins_domain) {
        section.lines.push_back({Verdict::ok,
                                 "card requests answered only for pages of " +
                                     std::string(*card_origins_domain) +
                                     " (built with VORNALT_CARD_ORIGINS=service)",
                                 ""});
    } else {
        section.lines.push_back({Verdict::note,
                                 "card requests answered for any page the extension lets through "
                                 "(built with VORNALT_CARD_ORIGINS=any)",
                                 ""});
    }
    section.lines.push_back(libcrypto_line());
    return section;
}

ReportSection smart_card_service_section() {
    return {"Smart-card service", {line_of(platform::check_smart_card_service())}};
}

ReportSection confirmation_dialog_section() {
    ReportSection section{"Confirmation dialog (identity recovery)", {}};
    for (const platform::SystemCheck& check : platform::check_dialog_prerequisites()) {
        section.lines.push_back(line_of(check));
    }
    section.lines.push_back(language_line());
    if (auto line = locale_line(platform::user_language().language)) {
        section.lines.push_back(std::move(*line));
    }
    return section;
}

}  // namespace vornalt
