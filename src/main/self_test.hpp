#pragma once
#include <span>
#include <string>

namespace vornalt {

// The four canned requests, in order.
std::span<const std::string> self_test_requests();

// Runs the four canned requests against the mock card; returns the exit status.
int run_self_test();

}  // namespace vornalt
