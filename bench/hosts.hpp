#pragma once
// How the driver starts the two framed hosts it compares, and the requests it sends.
#include <string>

#include "child_process.hpp"
#include "figure.hpp"

namespace vornalt::bench {

// The bridge serving the mock card, with nothing in the environment to change that.
Launch mock_bridge(const Setup& setup);
// The floor host, which answers every frame alike.
Launch floor_host(const Setup& setup);

std::string status_request(const std::string& id);

// Formats a number with the given decimals.
std::string fixed(double value, int decimals);

}  // namespace vornalt::bench
