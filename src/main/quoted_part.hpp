#pragma once
// Where an error message repeats a value of the request. That part is what gets cut
// when the response would not fit in one native-messaging frame.
#include <cstddef>

namespace vornalt {

struct QuotedPart {
    std::size_t offset = 0;  // bytes into the message
    std::size_t length = 0;
    bool json_escaped = false;  // written with JSON escapes, which a cut must not split
};

}  // namespace vornalt
