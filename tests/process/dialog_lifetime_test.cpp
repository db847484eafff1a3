// The confirmation dialog lives no longer than the bridge that asked: a dialog left
// on screen after the browser ended the host could be answered to no effect.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/dialog_stand_in.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"
#include "support/serving_bridge.hpp"

namespace vornalt::test {
namespace {

// Gone, or a zombie waiting for whoever inherited it.
bool process_gone(int pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "Z" || state == "X";
}

template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DialogLifetime, TheDialogEndsWhenTheBridgeIsKilled) {
    FakeModule fake("slot 1 token Reader One\n");
    DialogStandIn dialog;
    dialog.wait_until_released();
    ProcessOptions options;
    options.env = dialog.environment();
    ServingBridge bridge(options);
    ASSERT_TRUE(bridge.send(valid_recovery_json(PHONE_KEY_22)));
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return dialog.pid().has_value(); }))
        << "the dialog never started";
    const int dialog_pid = *dialog.pid();

    ::kill(bridge.pid(), SIGKILL);
    // Bounded so that a dialog that stays fails the test instead of hanging it.
    const bool gone = within(std::chrono::seconds(5), [&] { return process_gone(dialog_pid); });
    dialog.release();  // whatever happened, let the stand-in end
    EXPECT_TRUE(gone) << "the dialog outlived the bridge";
    (void)bridge.finish();
}

}  // namespace
}  // namespace vornalt::test
