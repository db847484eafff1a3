#pragma once

namespace vornalt {

// Runs the four canned requests against the mock card; returns the exit status.
int run_self_test();

}  // namespace vornalt
