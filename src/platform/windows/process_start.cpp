#include "platform/process_start.hpp"

namespace vornalt::platform {

// Windows hands a child's exit code to whoever holds its handle; no signal is involved.
void restore_default_child_signal() {}

}  // namespace vornalt::platform
