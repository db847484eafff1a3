#include "platform/process_start.hpp"

#include <signal.h>

namespace vornalt::platform {

void restore_default_child_signal() {
    (void)::signal(SIGCHLD, SIG_DFL);  // cannot fail for SIGCHLD
}

}  // namespace vornalt::platform
