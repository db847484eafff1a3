#include "diagnose/diagnose.hpp"

#include <span>

#include "diagnose/diagnose_sections.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "platform/stdio.hpp"

namespace vornalt {

int run_diagnose(std::string_view bridge_title,
                 std::optional<std::string_view> card_origins_domain) {
    const auto bridge_path = platform::executable_path();
    const std::vector<ReportSection> sections = {
        bridge_section(bridge_title, bridge_path, card_origins_domain),
        middleware_section(probe_middleware()),
        smart_card_service_section(),
        confirmation_dialog_section(),
        browsers_section(bridge_path),
    };
    // A non-empty NO_COLOR is the common way to ask for plain text on a terminal.
    const auto no_colour = platform::get_env("NO_COLOR");
    const bool colour = platform::prepare_terminal_output() && (!no_colour || no_colour->empty());
    const std::string report = render_report(bridge_title, sections, colour);
    if (!platform::write_stdout({}, std::as_bytes(std::span(report)))) return 1;
    return count_problems(sections) == 0 ? 0 : 1;
}

}  // namespace vornalt
