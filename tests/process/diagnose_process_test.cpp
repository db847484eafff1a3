// `vornalt-bridge --diagnose` on a made-up machine: a temporary home with manifests,
// the fake middleware, a stand-in zenity and a socket standing for pcscd. The
// report's verdicts and the exit status are checked, not its wording.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/bridge_process.hpp"
#include "support/dialog_stand_in.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/temporary_directory.hpp"

namespace vornalt::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* ONE_READER_AND_CARD = "slot 1 token Card Reader\n";
constexpr const char* CHROME_ID = "abcdefghijklmnopabcdefghijklmnop";

std::string chromium_manifest(const std::string& path, const std::string& origin) {
    return R"({"name":"com.vornalt.bridge","description":"d","path":")" + path +
           R"(","type":"stdio","allowed_origins":[")" + origin + R"("]})";
}

std::string firefox_manifest(const std::string& path, const std::string& id) {
    return R"({"name":"com.vornalt.bridge","description":"d","path":")" + path +
           R"(","type":"stdio","allowed_extensions":[")" + id + R"("]})";
}

std::string good_chromium_manifest() {
    return chromium_manifest(VORNALT_BRIDGE_EXE,
                             std::string("chrome-extension://") + CHROME_ID + "/");
}

// A listening Unix socket at a path, as pcscd leaves one.
class ListeningSocket {
public:
    explicit ListeningSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
    }
    ~ListeningSocket() { ::close(fd_); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int fd_;
};

struct Report {
    ProcessResult process;

    // The marker of the first check line that contains `needle` ("ok", "PROBLEM",
    // "note" or "-"), or "absent".
    std::string verdict_of(std::string_view needle) const {
        std::istringstream lines(process.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line.front() == ' ') continue;  // headings have no marker below
            if (line.find(needle) == std::string::npos) continue;
            return line.substr(0, line.find(' '));
        }
        return "absent";
    }

    // The "what to do" under the first check line that contains `needle`, or "".
    std::string advice_of(std::string_view needle) const {
        std::istringstream lines(process.out);
        std::string line;
        bool found = false;
        while (std::getline(lines, line)) {
            if (found) {
                const auto at = line.find("what to do: ");
                return line.starts_with(' ') && at != std::string::npos ? line.substr(at + 12) : "";
            }
            found = !line.empty() && line.front() != ' ' && line.find(needle) != std::string::npos;
        }
        return "";
    }
};

// A home folder, a system root of its own (no browser, no system manifest, whatever
// this machine has), a working pcscd socket, zenity and a display: everything but the
// middleware's scenario and the manifests, which each test sets.
class DiagnoseMachine {
public:
    explicit DiagnoseMachine(std::string_view scenario)
        : root_("vornalt-diagnose"), fake_(scenario), socket_(root_.path() / "pcscd.comm") {
        fs::create_directories(home() / ".config");
        fs::create_directories(system());
        options_.args = {"--diagnose"};
        options_.env = {{"HOME", home().string()},
                        {"XDG_CONFIG_HOME", (home() / ".config").string()},
                        {"PATH", dialog_.directory().string()},
                        {"DISPLAY", ":99"},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"PCSCLITE_CSOCK_NAME", (root_.path() / "pcscd.comm").string()},
                        {"VORNALT_BRIDGE_MOCK", std::nullopt},
                        {"VORNALT_SYSTEM_ROOT", system().string()}};
    }

    fs::path home() const { return root_.path() / "home"; }
    fs::path system() const { return root_.path() / "system"; }
    ProcessOptions& options() { return options_; }
    const FakeModule& fake() const { return fake_; }
    const DialogStandIn& dialog() const { return dialog_; }

    // Writes com.vornalt.bridge.json into a folder under the home folder.
    void write_manifest(const fs::path& folder_in_home, const std::string& text) const {
        fs::create_directories(home() / folder_in_home);
        std::ofstream(home() / folder_in_home / "com.vornalt.bridge.json") << text;
    }
    void make_folder(const fs::path& folder_in_home) const {
        fs::create_directories(home() / folder_in_home);
    }
    // A file with some text, under the home folder or the system root.
    static void write_file(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // A browser's program where its package puts it, under the system root.
    void install_program(const fs::path& path_from_root) const {
        write_file(system() / path_from_root, "#!/bin/sh\n");
        fs::permissions(system() / path_from_root, fs::perms::owner_all);
    }

    Report run() const {
        // A request on standard input must stay unanswered: nothing is served.
        return {run_bridge(frame(R"({"id":"1","type":"status"})"), options_)};
    }

private:
    TemporaryDirectory root_;
    FakeModule fake_;
    DialogStandIn dialog_;
    ListeningSocket socket_;
    ProcessOptions options_;
};

TEST(Diagnose, EverythingInPlaceGivesOkAndExitZero) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    machine.write_manifest(".config/chromium/NativeMessagingHosts", good_chromium_manifest());
    const Report report = machine.run();

    EXPECT_TRUE(report.process.out.starts_with("vornalt-bridge 0.1.7")) << report.process.out;
    EXPECT_EQ(report.process.out.find('\x1b'), std::string::npos) << "colour in a pipe";
    EXPECT_EQ(report.process.err, "");
    for (const char* needle :
         {"running from " VORNALT_BRIDGE_EXE, "C_GetFunctionList", "C_Initialize", "C_GetInfo",
          "\"Card Reader\": card present", "card:", "pcscd socket", "zenity", "DISPLAY",
          "Chromium (per user)", "libcrypto: OpenSSL 3"}) {
        EXPECT_EQ(report.verdict_of(needle), "ok") << needle << "\n" << report.process.out;
    }
    EXPECT_EQ(report.verdict_of("Firefox: not installed"), "-") << report.process.out;
#if VORNALT_CARD_ORIGINS_SERVICE
    EXPECT_EQ(report.verdict_of("card requests answered only for pages of " SERVICE_DOMAIN
                                " (built with VORNALT_CARD_ORIGINS=service)"),
              "ok")
        << report.process.out;
#else
    EXPECT_EQ(report.verdict_of("card requests answered for any page the extension lets through "
                                "(built with VORNALT_CARD_ORIGINS=any)"),
              "note")
        << report.process.out;
#endif
    EXPECT_EQ(report.process.exit_status, 0) << report.process.out;
    // The card was looked at, never logged in to, and the middleware released.
    EXPECT_FALSE(machine.fake().called("C_Login"));
    EXPECT_TRUE(machine.fake().released_cleanly());
}

TEST(Diagnose, JudgesEachBrowsersManifests) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    const std::string origin = std::string("chrome-extension://") + CHROME_ID + "/";
    const fs::path missing = machine.home() / "gone" / "vornalt-bridge";
    // Chromium: a good per-user manifest. Chrome: another executable. Edge: invalid
    // JSON. Brave: a binary that is not there. Firefox: a malformed id.
    machine.write_manifest(".config/chromium/NativeMessagingHosts", good_chromium_manifest());
    machine.write_manifest(".config/google-chrome/NativeMessagingHosts",
                           chromium_manifest(machine.dialog().directory() / "zenity", origin));
    machine.write_manifest(".config/microsoft-edge/NativeMessagingHosts", "{\"name\": ");
    machine.write_manifest(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                           chromium_manifest(missing, origin));
    machine.write_manifest(".mozilla/native-messaging-hosts",
                           firefox_manifest(VORNALT_BRIDGE_EXE, "no id"));
    const Report report = machine.run();

    const struct {
        const char* needle;
        const char* verdict;
    } cases[] = {
        {"Chromium (per user)", "ok"},
        {"Google Chrome (per user)", "PROBLEM"},
        {"Microsoft Edge (per user)", "PROBLEM"},
        {"Brave (per user)", "PROBLEM"},
        {"Firefox (per user)", "PROBLEM"},
    };
    for (const auto& [needle, verdict] : cases) {
        EXPECT_EQ(report.verdict_of(needle), verdict) << needle << "\n" << report.process.out;
    }
    EXPECT_EQ(report.process.exit_status, 1);
    EXPECT_EQ(report.verdict_of("no browser has a good registration"), "absent");
}

TEST(Diagnose, EveryManifestRegisterHostWritesPasses) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    ProcessOptions options = machine.options();
    options.args = {"--binary",     VORNALT_BRIDGE_EXE,  "--extension-id", CHROME_ID,
                    "--firefox-id", "addon@vornalt.app", "--all-browsers"};
    options.env["PATH"] = "/usr/bin:/bin";
    const ProcessResult registered =
        run_program(VORNALT_TESTS_DIR "/../scripts/register-host", "", options);
    ASSERT_EQ(registered.exit_status, 0) << registered.err;

    const Report report = machine.run();
    for (const char* browser :
         {"Chromium", "Google Chrome", "Microsoft Edge", "Brave", "Firefox"}) {
        EXPECT_EQ(report.verdict_of(std::string(browser) + " (per user)"), "ok")
            << browser << "\n"
            << report.process.out;
    }
}

TEST(Diagnose, InstalledButUnregisteredBrowsersAndSandboxes) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    // A Chrome that ran (its first run writes "Local State"), and no manifest.
    DiagnoseMachine::write_file(machine.home() / ".config/google-chrome/Local State", "{}");
    machine.make_folder(".config/microsoft-edge");  // a folder alone is no browser
    machine.make_folder("snap/firefox");
    machine.make_folder(".var/app/org.chromium.Chromium");
    const Report report = machine.run();

    EXPECT_EQ(report.verdict_of("Google Chrome is installed"), "PROBLEM") << report.process.out;
    EXPECT_EQ(report.verdict_of("Brave: not installed"), "-");
    EXPECT_EQ(report.verdict_of("Microsoft Edge: not installed"), "-") << report.process.out;
    EXPECT_EQ(report.verdict_of("Firefox in a sandbox"), "note");
    EXPECT_EQ(report.verdict_of("Chromium in a sandbox"), "note");
    EXPECT_EQ(report.verdict_of("no browser has a good registration"), "PROBLEM");
    EXPECT_EQ(report.process.exit_status, 1);
}

// A browser is installed by its program or its own profile files, never by the
// folders that registering and unregistering leave behind.
TEST(Diagnose, BrowsersAreJudgedByWhatIsInstalled) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    machine.write_manifest(".config/chromium/NativeMessagingHosts", good_chromium_manifest());
    ProcessOptions options = machine.options();
    options.args = {"--binary", VORNALT_BRIDGE_EXE, "--extension-id", CHROME_ID,   "--browser",
                    "chrome",   "--browser",        "edge",           "--browser", "brave"};
    options.env["PATH"] = "/usr/bin:/bin";
    const std::string tool = VORNALT_TESTS_DIR "/../scripts/register-host";
    ASSERT_EQ(run_program(tool, "", options).exit_status, 0);
    options.args = {"--uninstall"};
    ASSERT_EQ(run_program(tool, "", options).exit_status, 0);
    // Firefox's newer profiles live under the config folder; a Chromium whose
    // package is installed but which never ran has no profile at all.
    DiagnoseMachine::write_file(machine.home() / ".config/mozilla/firefox/profiles.ini",
                                "[Profile0]\n");
    machine.install_program("usr/lib/chromium/chromium");
    const Report report = machine.run();

    for (const char* browser : {"Google Chrome", "Microsoft Edge", "Brave"}) {
        EXPECT_EQ(report.verdict_of(std::string(browser) + ": not installed"), "-")
            << browser << "\n"
            << report.process.out;
    }
    EXPECT_FALSE(fs::exists(machine.home() / ".config/google-chrome")) << "left by --uninstall";
    EXPECT_EQ(report.verdict_of("Firefox is installed (" +
                                (machine.home() / ".config/mozilla/firefox/profiles.ini").string() +
                                ") but the host is not registered"),
              "PROBLEM")
        << report.process.out;
    // With a good manifest nothing more is said of Chromium; without one, this:
    fs::remove(machine.home() / ".config/chromium/NativeMessagingHosts/com.vornalt.bridge.json");
    const Report never_started = machine.run();
    EXPECT_EQ(never_started.verdict_of("Chromium: installed (" +
                                       (machine.system() / "usr/lib/chromium/chromium").string() +
                                       "), never started"),
              "note")
        << never_started.process.out;
    // The closing advice takes an installed browser for its example.
    EXPECT_NE(
        never_started.advice_of("no browser has a good registration").find("--browser chromium"),
        std::string::npos)
        << never_started.process.out;
}

// The advice names the tool that is there: the package's register-host beside an
// installed program, the source tree's otherwise; "--system" for a system manifest,
// and "apt purge" for one a removed package left behind.
TEST(Diagnose, AdviceNamesWhatIsInstalled) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    const fs::path prefix = machine.system() / "usr";
    fs::create_directories(prefix / "bin");
    fs::copy_file(VORNALT_BRIDGE_EXE, prefix / "bin/vornalt-bridge");
    DiagnoseMachine::write_file(prefix / "share/vornalt-bridge/register-host", "#!/bin/sh\n");
    DiagnoseMachine::write_file(machine.home() / ".config/google-chrome/Local State", "{}");
    const fs::path system_hosts = machine.system() / "etc/opt/edge/native-messaging-hosts";
    DiagnoseMachine::write_file(
        system_hosts / "com.vornalt.bridge.json",
        chromium_manifest("/usr/bin/vornalt-bridge",
                          std::string("chrome-extension://") + CHROME_ID + "/"));

    const Report from_source = machine.run();
    const std::string user_advice = from_source.advice_of("Google Chrome is installed");
    EXPECT_TRUE(user_advice.starts_with("register it: scripts/register-host --binary " +
                                        std::string(VORNALT_BRIDGE_EXE)))
        << from_source.process.out;
    const std::string system_advice = from_source.advice_of("Microsoft Edge (system)");
    EXPECT_NE(system_advice.find("sudo scripts/register-host --system --binary "),
              std::string::npos)
        << from_source.process.out;

    const ProcessResult packaged =
        run_program((prefix / "bin/vornalt-bridge").string(), "", machine.options());
    const Report from_package{packaged};
    EXPECT_TRUE(from_package.advice_of("Google Chrome is installed")
                    .starts_with(
                        "register it: " + (prefix / "share/vornalt-bridge/register-host").string() +
                        " --binary " + (prefix / "bin/vornalt-bridge").string()))
        << packaged.out;

    DiagnoseMachine::write_file(machine.system() / "var/lib/dpkg/status",
                                "Package: other\nStatus: install ok installed\n\n"
                                "Package: vornalt-bridge\nStatus: deinstall ok config-files\n"
                                "Version: 0.1.7\n\nPackage: zzz\nStatus: install ok installed\n");
    const Report removed = machine.run();
    EXPECT_EQ(removed.verdict_of("Microsoft Edge (system)"), "PROBLEM") << removed.process.out;
    EXPECT_NE(removed.advice_of("Microsoft Edge (system)").find("sudo apt purge vornalt-bridge"),
              std::string::npos)
        << removed.process.out;
}

TEST(Diagnose, MiddlewareStatesInTheBridgesOwnWords) {
    const struct {
        const char* name;
        const char* scenario;
        const char* needle;
        const char* verdict;
        const char* code;  // the request's error code shown in the line, or ""
    } cases[] = {
        {"no card", "slot 1 empty Card Reader\n", "card:", "PROBLEM", "[no-card]"},
        {"no reader", "", "no card reader", "PROBLEM", ""},
        {"unrecognised token",
         "slot 1 token Card Reader\nrv C_OpenSession 0xE1\nrv C_GetTokenInfo 0xE1\n",
         "card:", "PROBLEM", "[token-not-recognized]"},
        {"failing C_Initialize", "slot 1 token Card Reader\nrv C_Initialize 0x6\n", "C_Initialize",
         "PROBLEM", "[middleware-init]"},
    };
    for (const auto& [name, scenario, needle, verdict, code] : cases) {
        DiagnoseMachine machine(scenario);
        machine.write_manifest(".config/chromium/NativeMessagingHosts", good_chromium_manifest());
        const Report report = machine.run();
        EXPECT_EQ(report.verdict_of(needle), verdict) << name << "\n" << report.process.out;
        EXPECT_NE(report.process.out.find(code), std::string::npos) << name;
        EXPECT_EQ(report.process.exit_status, 1) << name;
        EXPECT_FALSE(machine.fake().called("C_Login")) << name;
        EXPECT_TRUE(machine.fake().released_cleanly()) << name;
    }
}

// libcrypto is loaded only by the requests that need it: the report finds out for them.
TEST(Diagnose, SaysWhetherLibcryptoCanBeLoaded) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    machine.write_manifest(".config/chromium/NativeMessagingHosts", good_chromium_manifest());
    const Report loaded = machine.run();
    EXPECT_NE(loaded.process.out.find("libcrypto.so.3\n"), std::string::npos)
        << "no path: " << loaded.process.out;

    machine.options().env["LD_LIBRARY_PATH"] = LIBCRYPTO_STUB_DIR;
    const Report hidden = machine.run();
    EXPECT_EQ(hidden.verdict_of("libcrypto: libcrypto.so.3 has no function CRYPTO_memcmp"),
              "PROBLEM")
        << hidden.process.out;
    EXPECT_EQ(hidden.process.exit_status, 1);

    // A middleware bringing a libcrypto.so.3 of its own changes nothing: the report
    // names the system's, from the path it was loaded from.
    machine.options().env["LD_LIBRARY_PATH"] = std::nullopt;
    machine.options().env["VORNALT_BEID_LIB"] = FAKE_PKCS11_PRIVATE_LIBCRYPTO_PATH;
    const Report private_copy = machine.run();
    EXPECT_NE(private_copy.process.out.find("libcrypto: OpenSSL 3"), std::string::npos)
        << private_copy.process.out;
    EXPECT_NE(private_copy.process.out.find("/libcrypto.so.3\n"), std::string::npos)
        << private_copy.process.out;
    EXPECT_EQ(private_copy.process.out.find(LIBCRYPTO_STUB_DIR), std::string::npos)
        << private_copy.process.out;
}

TEST(Diagnose, MissingMiddlewareAndCandidatesInSearchOrder) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    machine.options().env["VORNALT_BEID_LIB"] = (machine.home() / "no-such-library.so").string();
    const Report report = machine.run();
    // The variable comes first and is ignored; the fixed paths are listed after it.
    const std::string& out = report.process.out;
    const auto variable = out.find("VORNALT_BEID_LIB " + (machine.home() / "no-such").string());
    const auto fixed = out.find("candidate /usr/");
    ASSERT_NE(variable, std::string::npos) << out;
    ASSERT_NE(fixed, std::string::npos) << out;
    EXPECT_LT(variable, fixed);
    EXPECT_EQ(report.verdict_of("VORNALT_BEID_LIB"), "note");
    if (!fs::exists("/usr/lib/x86_64-linux-gnu/libbeidpkcs11.so.0")) {
        EXPECT_EQ(report.verdict_of("[no-middleware]"), "PROBLEM") << out;
    }
    EXPECT_EQ(report.process.exit_status, 1);
}

TEST(Diagnose, NoServiceNoZenityNoDisplay) {
    DiagnoseMachine machine(ONE_READER_AND_CARD);
    machine.write_manifest(".config/chromium/NativeMessagingHosts", good_chromium_manifest());
    TemporaryDirectory empty("vornalt-empty-path");
    machine.options().env["PATH"] = empty.path().string();
    machine.options().env["DISPLAY"] = std::nullopt;
    machine.options().env["PCSCLITE_CSOCK_NAME"] = (empty.path() / "pcscd.comm").string();
    const Report report = machine.run();
    for (const char* needle : {"pcscd socket", "zenity", "display"}) {
        EXPECT_EQ(report.verdict_of(needle), "PROBLEM") << needle << "\n" << report.process.out;
    }
    EXPECT_EQ(report.process.exit_status, 1);
}

TEST(Diagnose, NamesTheConfirmationsLanguageAndWhatDecidedIt) {
    const struct {
        std::map<std::string, std::optional<std::string>> locale;
        const char* line;
    } cases[] = {
        {{{"LANGUAGE", std::nullopt},
          {"LC_ALL", "nl_BE.UTF-8"},
          {"LC_MESSAGES", std::nullopt},
          {"LANG", "fr_BE.UTF-8"}},
         "ok        language: Dutch, decided by LC_ALL=nl_BE.UTF-8\n"},
        {{{"LANGUAGE", "fr:en"},
          {"LC_ALL", std::nullopt},
          {"LC_MESSAGES", std::nullopt},
          {"LANG", "C"}},
         "ok        language: English, decided by LANG=C (the C locale ignores "
         "LANGUAGE=fr:en)\n"},
    };
    for (const auto& [locale, line] : cases) {
        DiagnoseMachine machine(ONE_READER_AND_CARD);
        for (const auto& [name, value] : locale) machine.options().env[name] = value;
        const Report report = machine.run();
        EXPECT_NE(report.process.out.find(line), std::string::npos) << report.process.out;
    }
}

TEST(Diagnose, SwitchIsCountedLikeTheOthers) {
    const struct {
        std::vector<std::string> args;
        const char* output_starts_with;  // "" for no output at all
    } cases[] = {
        {{"--diagnose", "--version"}, "vornalt-bridge 0.1.7\n"},
        {{"-V", "--diagnose"}, "vornalt-bridge 0.1.7\n"},
        {{"--self-test", "--diagnose"}, "vornalt-bridge 0.1.7: "},
        {{"--Diagnose"}, ""},    // not the switch: serves, and the input is empty
        {{"--diagnose=1"}, ""},  // likewise
    };
    for (const auto& [args, output_starts_with] : cases) {
        ProcessOptions options;
        options.args = args;
        options.env["VORNALT_BRIDGE_MOCK"] = "1";
        const ProcessResult result = run_bridge("", options);
        EXPECT_TRUE(result.out.starts_with(output_starts_with))
            << args.front() << ": " << result.out;
        if (std::string_view(output_starts_with).empty()) {
            EXPECT_EQ(result.out, "") << args.front();
        }
        EXPECT_EQ(result.err, "") << args.front();
    }
}

}  // namespace
}  // namespace vornalt::test
