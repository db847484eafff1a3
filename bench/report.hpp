#pragma once
// The benchmark's output: the machine it ran on and one table of figures, in Markdown.
#include <string>
#include <vector>

#include "figure.hpp"

namespace vornalt::bench {

std::string machine_description();
std::string figures_table(const std::vector<Figure>& figures);

}  // namespace vornalt::bench
