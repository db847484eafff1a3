#include "platform/process_start.hpp"

#include <signal.h>

namespace vornalt::platform {

void restore_default_child_signal() {
    ::signal(SIGCHLD, SIG_DFL);
}

}  // namespace vornalt::platform
