#pragma once

namespace vornalt {

// Checks everything the bridge depends on and prints a report for a person on
// standard output. Reads no standard input, never logs in and never signs.
// 0 when nothing needed is missing, 1 otherwise.
int run_diagnose();

}  // namespace vornalt
