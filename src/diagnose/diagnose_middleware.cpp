#include "card/error_codes.hpp"
#include "diagnose/diagnose_sections.hpp"

namespace vornalt {

namespace {

// What a person can do about each failure the middleware steps can give.
std::string remedy_for(std::string_view error_code) {
    if (error_code == code::no_middleware) {
        return "install the Belgian eID software (eid.belgium.be), or set VORNALT_BEID_LIB to "
               "the full path of its PKCS#11 library";
    }
    if (error_code == code::middleware_load) {
        return "reinstall the eID software; if VORNALT_BEID_LIB is set, check that it names "
               "the eID PKCS#11 library for this system";
    }
    if (error_code == code::middleware_init) {
        return "close other programs using the card, restart the browser, or reinstall the "
               "eID software";
    }
    if (error_code == code::no_card) return "insert the eID card, chip first, into the reader";
    if (error_code == code::token_not_recognized) {
        return "update the eID software (eid.belgium.be); check that the card is a Belgian eID, "
               "inserted the right way, and opens in the eID Viewer";
    }
    return "take the card out and insert it again, reconnect the reader, and run this again";
}

ReportLine failure_line(std::string_view what, const BridgeError& error) {
    return {Verdict::problem,
            std::string(what) + ": " + error.message + " [" + std::string(error.code) + "]",
            remedy_for(error.code)};
}

void add_candidates(const MiddlewareProbe& probe, ReportSection& section) {
    for (const MiddlewareCandidate& candidate : probe.candidates) {
        const std::string where =
            candidate.from_variable ? "VORNALT_BEID_LIB " + candidate.path : candidate.path;
        if (candidate.exists) {
            section.lines.push_back({Verdict::ok, "candidate " + where + ": exists", ""});
        } else if (candidate.from_variable) {
            section.lines.push_back(
                {Verdict::note, "candidate " + where + ": not found, so the bridge ignores it",
                 "set VORNALT_BEID_LIB to the full path of an existing library, or unset it"});
        } else {
            section.lines.push_back({Verdict::info, "candidate " + where + ": not found", ""});
        }
    }
}

void add_loading(const MiddlewareProbe& probe, ReportSection& section) {
    const std::string& path = *probe.located;
    section.lines.push_back({Verdict::ok, "the bridge uses " + path, ""});
    const struct {
        LoadStage stage;
        const char* what;
    } stages[] = {{LoadStage::library, "loads"},
                  {LoadStage::function_list, "C_GetFunctionList"},
                  {LoadStage::initialize, "C_Initialize"}};
    for (const auto& [stage, what] : stages) {
        if (probe.load_failure && probe.load_failure->stage == stage) {
            section.lines.push_back(failure_line(what, probe.load_failure->error));
            return;
        }
        section.lines.push_back({Verdict::ok, what, ""});
    }
}

void add_info(const Pkcs11Result<MiddlewareInfo>& info, ReportSection& section) {
    if (!info) {
        section.lines.push_back({Verdict::problem, "C_GetInfo: " + info.error().text(),
                                 remedy_for(code::middleware_init)});
        return;
    }
    section.lines.push_back({Verdict::ok,
                             "C_GetInfo: " + info->manufacturer + ", " + info->description +
                                 ", library " + info->library_version + " (Cryptoki " +
                                 info->cryptoki_version + ")",
                             ""});
}

std::string token_text(const std::optional<Pkcs11Result<std::string>>& label) {
    if (!label) return "";
    if (!*label) return ", token not readable: " + label->error().text();
    return ", token \"" + **label + "\"";
}

void add_readers(const MiddlewareProbe& probe, ReportSection& section) {
    if (probe.reader_list_failure) {
        section.lines.push_back({Verdict::problem,
                                 "reader list: " + probe.reader_list_failure->text(),
                                 remedy_for(code::session)});
        return;
    }
    if (probe.readers.empty()) {
        section.lines.push_back(
            {Verdict::problem, "no card reader",
             "connect the card reader; if it is connected, check the smart-card service below"});
    }
    for (const ReaderProbe& reader : probe.readers) {
        if (!reader.card_present) {
            section.lines.push_back({Verdict::info, "reader \"" + reader.name + "\": no card", ""});
            continue;
        }
        const bool unreadable = reader.token_label && !*reader.token_label;
        section.lines.push_back(
            {unreadable ? Verdict::note : Verdict::ok,
             "reader \"" + reader.name + "\": card present" + token_text(reader.token_label),
             unreadable ? remedy_for(code::token_not_recognized) : ""});
    }
}

}  // namespace

ReportSection middleware_section(const MiddlewareProbe& probe) {
    ReportSection section{"eID middleware", {}};
    add_candidates(probe, section);
    if (!probe.located) {
        section.lines.push_back(failure_line("middleware", probe.located.error()));
        return section;
    }
    add_loading(probe, section);
    if (probe.load_failure) return section;
    if (probe.info) add_info(*probe.info, section);
    add_readers(probe, section);
    if (probe.card_session) {
        if (*probe.card_session) {
            section.lines.push_back({Verdict::ok, "card: a session opens (no PIN asked)", ""});
        } else if (!probe.readers.empty()) {
            section.lines.push_back(failure_line("card", probe.card_session->error()));
        }
    }
    return section;
}

}  // namespace vornalt
