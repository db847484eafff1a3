#pragma once
// What the process undoes at start from the state its launcher left it in.

namespace vornalt::platform {

// A launcher may start us with SIGCHLD ignored, and that survives exec: the kernel
// then reaps the dialog's process itself and its answer is lost. Restores the
// default so the dialog's exit status can be collected. Nothing to do on Windows.
void restore_default_child_signal();

}  // namespace vornalt::platform
