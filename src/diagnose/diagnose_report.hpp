#pragma once
// The diagnosis report: sections of checks, each with a verdict and, for a problem,
// what to do; rendered as plain text for a person.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornalt {

enum class Verdict {
    ok,       // works
    problem,  // keeps the bridge from working; counts against the exit status
    note,     // worth knowing, but not in the way
    info,     // looked at, nothing there (e.g. a browser that is not installed)
};

struct ReportLine {
    Verdict verdict;
    std::string text;
    std::string remedy;  // what to do; shown under problems and notes
};

struct ReportSection {
    std::string title;
    std::vector<ReportLine> lines;
};

std::size_t count_problems(const std::vector<ReportSection>& sections);

// One line per check, the remedy indented under it, and a closing verdict. Colour
// only when `colour` is set (a terminal).
std::string render_report(std::string_view bridge_title, const std::vector<ReportSection>& sections,
                          bool colour);

}  // namespace vornalt
