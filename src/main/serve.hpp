#pragma once
#include "main/framing.hpp"

namespace vornalt {

// Answers frames one at a time until the input ends or a stream fails. A stream
// failure is reported as the single standard-error line of the run.
void serve(ByteSource& input, ByteSink& output, bool use_mock);

}  // namespace vornalt
