#pragma once

#include <optional>
#include <string_view>

namespace vornalt {

// Checks everything the bridge depends on and prints a report for a person on
// standard output. Reads no standard input, never logs in and never signs.
// 0 when nothing needed is missing, 1 otherwise. `bridge_title` is the program's
// name and version, as the report's first line shows them. `card_origins_domain` is
// the domain the build limits the card's requests to (VORNALT_CARD_ORIGINS=service),
// or nothing when any page the extension forwards may reach them.
int run_diagnose(std::string_view bridge_title,
                 std::optional<std::string_view> card_origins_domain);

}  // namespace vornalt
