#pragma once
// The 1 MiB request of figure 3: a valid "status" request whose bulk is one member the
// bridge does not know, half nested records and half one long string.
#include <string>

namespace vornalt::bench {

// Exactly MAX_MESSAGE_BYTES (1048576) bytes of JSON.
std::string large_request();

}  // namespace vornalt::bench
