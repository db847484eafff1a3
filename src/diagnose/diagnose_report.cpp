#include "diagnose/diagnose_report.hpp"

#include <string_view>

namespace vornalt {

namespace {

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view INDENT = "          ";  // the marker's width

struct Marker {
    std::string_view text;  // padded to the width of INDENT
    std::string_view colour;
};

Marker marker_of(Verdict verdict) {
    switch (verdict) {
        case Verdict::ok:
            return {"ok        ", "\x1b[32m"};
        case Verdict::problem:
            return {"PROBLEM   ", "\x1b[1;31m"};
        case Verdict::note:
            return {"note      ", "\x1b[33m"};
        case Verdict::info:
            break;
    }
    return {"-         ", "\x1b[2m"};
}

void append_line(std::string& out, const ReportLine& line, bool colour) {
    const Marker marker = marker_of(line.verdict);
    if (colour) out += marker.colour;
    out += marker.text;
    if (colour) out += RESET;
    out += line.text;
    out += '\n';
    const bool advice = line.verdict == Verdict::problem || line.verdict == Verdict::note;
    if (advice && !line.remedy.empty()) {
        out += INDENT;
        out += "what to do: ";
        out += line.remedy;
        out += '\n';
    }
}

}  // namespace

std::size_t count_problems(const std::vector<ReportSection>& sections) {
    std::size_t problems = 0;
    for (const ReportSection& section : sections) {
        for (const ReportLine& line : section.lines) {
            if (line.verdict == Verdict::problem) ++problems;
        }
    }
    return problems;
}

std::string render_report(std::string_view bridge_title, const std::vector<ReportSection>& sections,
                          bool colour) {
    std::string out = std::string(bridge_title) + ": checking what the bridge needs\n";
    for (const ReportSection& section : sections) {
        out += "\n" + section.title + "\n";
        for (const ReportLine& line : section.lines) append_line(out, line, colour);
    }
    const std::size_t problems = count_problems(sections);
    out += "\n";
    if (problems == 0) {
        out += "No problems found.\n";
    } else {
        out += std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
               " found; see \"what to do\" under each.\n";
    }
    return out;
}

}  // namespace vornalt
