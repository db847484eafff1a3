// The confirmation dialog lives no longer than the bridge that asked, nor than the
// browser that asked it: a dialog left on screen could be answered to no effect, or
// worse, make the card sign for nobody. And it starts with nothing of the bridge's
// signal state.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/bridge_process.hpp"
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

// A card on which a recovery goes all the way: the four evidence files, the chain and
// an EC key.
constexpr std::string_view RECOVERY_CARD = R"(slot 1 token Card Reader
object class=data label=DATA_FILE value=hex:0102
object class=data label=SIGN_DATA_FILE value=hex:03
object class=data label=CERT_RN_FILE value=hex:04
object class=data label=PHOTO_FILE value=hex:ffd8ffe0
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
object class=certificate label=Root value=hex:308203
object class=private_key label=Authentication key_type=number:3 ec_params=hex:06052b81040022
sign hex:8102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40
)";

// A crashed browser leaves its host running with both pipes closed. The dialog is ended
// at once, the card is never asked to log in or sign, and the bridge ends as on any
// failed write. The stand-in answers OK once released: a bridge still waiting would take
// that as the user's later yes.
TEST(DialogLifetime, TheDialogAndTheBridgeEndWhenTheBrowserGoes) {
    FakeModule fake(RECOVERY_CARD);
    DialogStandIn dialog;
    dialog.wait_until_released();
    ProcessOptions options;
    options.env = dialog.environment();
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    ServingBridge bridge(options);
    ASSERT_TRUE(bridge.send(valid_recovery_json(PHONE_KEY_22)));
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return dialog.pid().has_value(); }))
        << "the dialog never started";
    const int dialog_pid = *dialog.pid();
    const int bridge_pid = bridge.pid();

    bridge.close_pipes();
    const bool both_gone = within(std::chrono::seconds(2), [&] {
        return process_gone(dialog_pid) && process_gone(bridge_pid);
    });
    const bool dialog_gone = process_gone(dialog_pid);
    dialog.release();
    const ProcessResult rest = bridge.finish();
    EXPECT_TRUE(both_gone) << (dialog_gone ? "the bridge" : "the dialog")
                           << " outlived the browser by two seconds";
    for (const char* function : {"C_Login", "C_SignInit", "C_Sign"}) {
        EXPECT_FALSE(fake.called(function)) << function << " after the browser went";
    }
    EXPECT_EQ(rest.exit_status, 0);
    EXPECT_EQ(rest.err, "[vornalt-bridge] write error: Broken pipe (os error 32)\n");
}

// What the bridge ignores for itself (SIGPIPE), what its launcher had it ignore or
// block, none of it reaches the dialog.
TEST(DialogLifetime, TheDialogStartsWithNoSignalIgnoredOrBlocked) {
    FakeModule fake("slot 1 token Reader One\n");
    DialogStandIn dialog(1);
    ProcessOptions options;
    options.env = dialog.environment();
    options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
    options.ignored_signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1};
    options.signals_blocked = true;
    const ProcessResult result = run_bridge(frame(valid_recovery_json(PHONE_KEY_22)), options);
    ASSERT_TRUE(dialog.shown()) << result.out << result.err;
    EXPECT_EQ(dialog.ignored_signals(), "0000000000000000");
    EXPECT_EQ(dialog.blocked_signals(), "0000000000000000");
    const auto frames = split_frames(result.out);
    ASSERT_EQ(frames.size(), 1u) << result.out;
    EXPECT_NE(frames[0].find(R"("code":"user-declined")"), std::string::npos) << frames[0];
}

}  // namespace
}  // namespace vornalt::test
