// Every system call the bridge makes to start the confirmation dialog and to read and
// write frames, made to fail in turn (support/failing_system_calls.c): the pipes, the
// descriptor moves, fork, the child's dup2s, the polls, reads and waits, the frame
// reads and writes. A recovery then ends as a clear "no-confirm-dialog", or the run
// ends with its one read or write error line, or the failure is harmlessly retried;
// never a crash, a child left behind or a descriptor leaked, and the next request in
// the same process is served. The calls are counted in a clean run first, so the sweep
// follows the code as it grows.
//
// And the bridge started with some of its standard descriptors closed: the dialog
// still gets exactly its three, and nothing reaches a descriptor it should not.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/dialog_stand_in.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"
#include "support/serving_bridge.hpp"
#include "support/temporary_directory.hpp"

namespace vornalt::test {
namespace {

namespace fs = std::filesystem;

// A card on which a recovery succeeds.
constexpr std::string_view CARD = R"(slot 1 token Card Reader
object class=data label=DATA_FILE value=hex:0102
object class=data label=SIGN_DATA_FILE value=hex:03
object class=data label=CERT_RN_FILE value=hex:04
object class=data label=PHOTO_FILE value=hex:ffd8ffe0
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
object class=private_key label=Authentication key_type=number:3 ec_params=hex:06052b81040022
sign hex:8102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40
)";

std::string recovery(const std::string& id) {
    std::string json = valid_recovery_json(PHONE_KEY_21);
    return R"({"id":")" + id + "\"" + json.substr(json.find(','));
}

// The processes whose parent is `pid`, zombies included.
std::vector<int> children_of(pid_t pid) {
    std::vector<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

// The process's open descriptors.
std::set<int> descriptor_numbers(pid_t pid) {
    std::set<int> open;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        open.insert(std::stoi(entry.path().filename().string()));
    }
    return open;
}

std::vector<std::string> log_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// A dialog that answers yes at once (zenity is /bin/true), or one that cannot be
// started (its interpreter is missing, so exec fails in the child).
class InstantDialog {
public:
    explicit InstantDialog(bool starts) : directory_("instant-dialog") {
        if (starts) {
            fs::create_symlink("/bin/true", directory_.path() / "zenity");
        } else {
            std::ofstream(directory_.path() / "zenity") << "#!/nonexistent/interpreter\n";
            fs::permissions(directory_.path() / "zenity", fs::perms::owner_all);
        }
    }
    void add_to(std::map<std::string, std::optional<std::string>>& env) const {
        const char* path = std::getenv("PATH");
        env["PATH"] = directory_.path().string() + ":" + (path != nullptr ? path : "");
        env["DISPLAY"] = ":0";  // nothing connects to it
    }

private:
    TemporaryDirectory directory_;
};

struct SweepPart {
    bool dialog_starts;
    bool stderr_closed;  // the bridge started without descriptor 2
    int part;
};

std::string scenario_name(const SweepPart& part) {
    return std::string(part.dialog_starts ? "dialog" : "noDialog") +
           (part.stderr_closed ? "WithoutStderr" : "");
}

void PrintTo(const SweepPart& part, std::ostream* out) {
    *out << scenario_name(part) << ", part " << part.part + 1;
}

class SystemCallSweep : public ::testing::TestWithParam<SweepPart> {
protected:
    SystemCallSweep()
        : fake_(CARD), dialog_(GetParam().dialog_starts), directory_("system-call-sweep") {}

    ProcessOptions options(const std::optional<std::string>& call) const {
        ProcessOptions options;
        dialog_.add_to(options.env);
        options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
        std::string preload = FAILING_SYSTEM_CALLS_PATH;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's runtime comes after the preloaded library, which passes every
        // call on to it. The leak check at exit runs in a tracer process of the bridge's
        // own, which the scan for children left behind would take for one.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] =
            std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0";
#endif
        options.env["LD_PRELOAD"] = preload;
        options.env["FAILING_SYSTEM_CALL_LOG"] = log();
        options.env["FAILING_SYSTEM_CALL"] = call;
        if (GetParam().stderr_closed) options.env["FAILING_SYSTEM_CALL_CLOSED"] = "2";
        return options;
    }

    std::string log() const {
        return (directory_.path() / "calls").string();
    }

    FakeModule fake_;
    InstantDialog dialog_;
    TemporaryDirectory directory_;
};

// Parts of the sweep, each a test of its own: part k fails the calls whose index in
// the clean run is k modulo PARTS.
constexpr int PARTS = 2;

std::vector<SweepPart> sweep_parts() {
    std::vector<SweepPart> parts;
    // Without descriptor 2 the descriptors the dialog is started with are first
    // moved above 2, with fcntl.
    for (const auto& [starts, closed] : {std::pair{true, false}, {false, false}, {true, true}}) {
        for (int part = 0; part < PARTS; ++part) parts.push_back({starts, closed, part});
    }
    return parts;
}

TEST_P(SystemCallSweep, EachCallFailingEndsClearlyAndLeavesNothingBehind) {
    // The clean run: one recovery, then the end of input.
    const bool starts = GetParam().dialog_starts;
    const std::string answered = starts ? R"("ok":true)" : R"("code":"no-confirm-dialog")";
    std::vector<std::string> calls;
    std::set<int> descriptors;
    {
        ServingBridge bridge(options(std::nullopt));
        const auto answer = bridge.ask(recovery("clean"));
        ASSERT_TRUE(answer.has_value());
        ASSERT_NE(answer->find(answered), std::string::npos) << *answer;
        descriptors = descriptor_numbers(bridge.pid());
        const ProcessResult end = bridge.finish();
        ASSERT_EQ(end.err, "");
        calls = log_lines(log());
        fs::remove(log());
    }
    std::set<std::string> functions;
    for (const std::string& call : calls) functions.insert(call.substr(0, call.find('#')));
    // The child reports a failed exec with write; a dialog that ran is waited for with poll.
    for (const char* needed : {"pipe2", "fcntl", "dup2", "fork", "read", "writev", "waitpid",
                               starts ? "poll" : "write"}) {
        EXPECT_TRUE(functions.contains(needed)) << needed << " was never called";
    }

    int swept = 0;
    for (std::size_t i = static_cast<std::size_t>(GetParam().part); i < calls.size(); i += PARTS) {
        const std::string& call = calls[i];
        ++swept;
        // A call counted in a loop may come earlier or later in another run: tried again
        // until the chosen call is reached.
        bool reached = false;
        bool occurred = false;
        for (int attempt = 0; attempt < 3 && !reached; ++attempt) {
            fs::remove(log());
            ServingBridge bridge(options(call));
            std::vector<std::string> answers;
            std::optional<std::set<int>> after_first;
            // Whether the chosen call failed within the first request: the dialog's wait
            // polls, so on a busy machine the nth call may come only with the next one.
            bool failed_in_first = false;
            for (const std::string id : {"f", "g"}) {
                if (id == "g") {
                    for (const std::string& line : log_lines(log())) {
                        failed_in_first |= line == "failed " + call;
                    }
                }
                const auto answer = bridge.ask(recovery(id));
                if (!answer) break;
                answers.push_back(*answer);
                const auto json = nlohmann::json::parse(*answer, nullptr, false);
                ASSERT_TRUE(json.is_object()) << call << ": " << *answer;
                EXPECT_EQ(json.value("id", ""), id) << call << ": " << *answer;
                const bool confirmed = json.value("ok", false);
                const std::string error = json.value("error", "");
                const bool no_dialog = json.value("code", "") == "no-confirm-dialog" &&
                                       error.starts_with("could not show the confirmation: ") &&
                                       error.size() > 33;
                EXPECT_TRUE(confirmed || no_dialog) << call << ": " << *answer;
                if (id == "g" && failed_in_first) {
                    EXPECT_NE(answer->find(answered), std::string::npos)
                        << call << ", the next request: " << *answer;
                }
                EXPECT_EQ(children_of(bridge.pid()), std::vector<int>{})
                    << call << ": a child left behind after " << *answer;
                // No descriptor beyond those of a clean run (a failure at start-up may
                // leave fewer), and none added by the next request.
                const std::set<int> open = descriptor_numbers(bridge.pid());
                EXPECT_TRUE(std::ranges::includes(descriptors, open)) << call << ": " << *answer;
                if (!after_first) after_first = open;
                EXPECT_EQ(open, *after_first) << call;
            }
            const ProcessResult end = bridge.finish();
            EXPECT_EQ(end.exit_status, 0) << call;
            EXPECT_EQ(end.out, "") << call;
            if (GetParam().stderr_closed) {
                EXPECT_EQ(end.err, "") << call << ": written to a descriptor the bridge lacks";
            } else if (answers.size() == 2) {
                EXPECT_TRUE(end.err.empty() || end.err.starts_with("[vornalt-bridge] read error: "))
                    << call << ": " << end.err;
            } else {
                const bool one_line = (end.err.starts_with("[vornalt-bridge] read error: ") ||
                                       end.err.starts_with("[vornalt-bridge] write error: ")) &&
                                      end.err.find('\n') == end.err.size() - 1;
                EXPECT_TRUE(one_line) << call << " ended the run with: " << end.err;
            }
            for (const std::string& line : log_lines(log())) {
                reached |= line == "failed " + call;
                occurred |= line == call;
            }
            if (HasFailure()) return;
        }
        // The wait for the dialog polls its pipe and the child every 50 ms, so the number
        // of poll and waitpid calls follows how fast the dialog answered: a late one of
        // them may not come at all in another run. Every other call must be reached.
        const bool waiting_loop_ran_shorter =
            !occurred && (call.starts_with("poll#") || call.starts_with("waitpid#"));
        EXPECT_TRUE(reached || waiting_loop_ran_shorter) << call << " was never reached";
    }
    std::string swept_calls;
    for (const std::string& call : calls) swept_calls += (swept_calls.empty() ? "" : " ") + call;
    RecordProperty("calls", swept_calls);
    RecordProperty("swept", swept);
}

INSTANTIATE_TEST_SUITE_P(Parts, SystemCallSweep, ::testing::ValuesIn(sweep_parts()),
                         [](const auto& info) {
                             return scenario_name(info.param) + "_" +
                                    std::to_string(info.param.part + 1) + "of" +
                                    std::to_string(PARTS);
                         });

// What a run with some standard descriptors closed left.
struct ClosedRun {
    std::string out;
    std::string err;
    int exit_status = -1;
};

// Starts the bridge with the descriptors in `closed` closed and the others on pipes,
// writes `input` to its stdin, and collects what comes back until it ends.
ClosedRun run_with_closed(const std::set<int>& closed, const std::string& input,
                          const ProcessOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    int pipes[3][2];
    for (auto& ends : pipes) {
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    }
    std::vector<std::string> args = {VORNALT_BRIDGE_EXE};
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The ends are moved above 2 first, so that closing one standard descriptor
        // never closes another's end.
        int child_end[3];
        for (int fd = 0; fd < 3; ++fd) {
            child_end[fd] = ::fcntl(pipes[fd][fd == 0 ? 0 : 1], F_DUPFD, 10);
        }
        for (int fd = 0; fd < 3; ++fd) {
            if (closed.contains(fd)) {
                ::close(fd);
            } else {
                ::dup2(child_end[fd], fd);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int in = pipes[0][1], out = pipes[1][0], err = pipes[2][0];
    ::close(pipes[0][0]);
    ::close(pipes[1][1]);
    ::close(pipes[2][1]);
    (void)!::write(in, input.data(), input.size());
    ::close(in);
    ClosedRun run;
    for (int* fd : {&out, &err}) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                (fd == &out ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(*fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ClosedStandardDescriptors, TheDialogGetsItsThreeAndNothingGoesAstray) {
    FakeModule fake(CARD);
    const std::string input = frame(recovery("r"));
    for (const std::set<int>& closed :
         std::vector<std::set<int>>{{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}) {
        std::string what = "closed:";
        for (const int fd : closed) what += " " + std::to_string(fd);
        DialogStandIn dialog;
        ProcessOptions options;
        options.env = dialog.environment();
        options.env["VORNALT_BRIDGE_MOCK"] = std::nullopt;
        const ClosedRun run = run_with_closed(closed, input, options);
        EXPECT_EQ(run.exit_status, 0) << what;
        // The pipe of a closed descriptor was never the bridge's: nothing on it.
        if (closed.contains(1)) {
            EXPECT_EQ(run.out, "") << what;
        }
        if (closed.contains(2)) {
            EXPECT_EQ(run.err, "") << what;
        }
        if (closed.contains(0)) {
            // No request can be read: the run ends at once with the read error.
            EXPECT_FALSE(dialog.shown()) << what;
            if (!closed.contains(2)) {
                EXPECT_TRUE(run.err.starts_with("[vornalt-bridge] read error: "))
                    << what << run.err;
            }
            if (!closed.contains(1)) {
                EXPECT_EQ(run.out, "") << what;
            }
            continue;
        }
        ASSERT_TRUE(dialog.shown()) << what << ": " << run.err;
        EXPECT_EQ(dialog.inherited_descriptors(), (std::vector<int>{0, 1, 2})) << what;
        EXPECT_EQ(dialog.stdin_target(), "/dev/null") << what;
        EXPECT_EQ(dialog.stdout_target(), "/dev/null") << what;
        if (closed.contains(1)) {
            // The answer has nowhere to go: the run ends with the write error, and the
            // frame went into no file the bridge or its middleware had opened.
            if (!closed.contains(2)) {
                EXPECT_TRUE(run.err.starts_with("[vornalt-bridge] write error: "))
                    << what << ": " << run.err;
            }
        } else {
            const auto frames = split_frames(run.out);
            ASSERT_EQ(frames.size(), 1u) << what;
            EXPECT_NE(frames[0].find(R"("ok":true)"), std::string::npos) << what << frames[0];
            if (!closed.contains(2)) {
                EXPECT_EQ(run.err, "") << what;
            }
        }
    }
}

}  // namespace
}  // namespace vornalt::test
