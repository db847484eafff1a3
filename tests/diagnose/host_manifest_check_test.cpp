// Judging host manifests as the browsers read them: each broken form is caught on its
// own, and good ones pass with the ids they allow.
#include "diagnose/host_manifest_check.hpp"

#include <gtest/gtest.h>

namespace vornalt {
namespace {

constexpr const char* ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

std::string manifest(const std::string& members) {
    return R"({"name":"com.vornalt.bridge","description":"d","type":"stdio",)" + members + "}";
}

std::string with_path(const std::string& path, const std::string& allowed) {
    return manifest(R"("path":")" + path + R"(",)" + allowed);
}

const std::string CHROMIUM_ALLOWED = std::string(R"("allowed_origins":[")") + ORIGIN + R"("])";

TEST(HostManifestCheck, GoodManifestsPassWithTheirIds) {
    const std::string uuid = "{12345678-9abc-def0-1234-56789ABCDEF0}";
    const auto chromium =
        check_host_manifest(with_path(VORNALT_BRIDGE_EXE, CHROMIUM_ALLOWED), ManifestKind::chromium,
                            "/m.json", VORNALT_BRIDGE_EXE);
    EXPECT_TRUE(chromium.faults.empty()) << chromium.faults.front();
    EXPECT_EQ(chromium.allowed, std::vector<std::string>{ORIGIN});

    const auto firefox = check_host_manifest(
        with_path(VORNALT_BRIDGE_EXE,
                  R"("allowed_extensions":["addon@vornalt.app",")" + uuid + R"("])"),
        ManifestKind::firefox, "/m.json", VORNALT_BRIDGE_EXE);
    EXPECT_TRUE(firefox.faults.empty()) << firefox.faults.front();
    EXPECT_EQ(firefox.allowed, (std::vector<std::string>{"addon@vornalt.app", uuid}));
}

TEST(HostManifestCheck, EachFaultIsFoundOnItsOwn) {
    const std::string exe = VORNALT_BRIDGE_EXE;
    const struct {
        const char* name;
        std::string text;
        ManifestKind kind;
    } cases[] = {
        {"cut JSON", R"({"name":"com.vornalt.bridge",)", ManifestKind::chromium},
        {"an array", "[]", ManifestKind::chromium},
        {"other name",
         R"({"name":"com.other","type":"stdio","path":")" + exe + R"(",)" + CHROMIUM_ALLOWED + "}",
         ManifestKind::chromium},
        {"type stdin",
         R"({"name":"com.vornalt.bridge","type":"stdin","path":")" + exe + R"(",)" +
             CHROMIUM_ALLOWED + "}",
         ManifestKind::chromium},
        {"no path", manifest(CHROMIUM_ALLOWED), ManifestKind::chromium},
        {"relative path", with_path("bin/vornalt-bridge", CHROMIUM_ALLOWED),
         ManifestKind::chromium},
        {"missing binary", with_path("/nonexistent/vornalt-bridge", CHROMIUM_ALLOWED),
         ManifestKind::chromium},
        {"a folder", with_path("/", CHROMIUM_ALLOWED), ManifestKind::chromium},
        {"another program", with_path("/bin/sh", CHROMIUM_ALLOWED), ManifestKind::chromium},
        {"no origins", with_path(exe, R"("allowed_origins":[])"), ManifestKind::chromium},
        {"wildcard origin", with_path(exe, R"("allowed_origins":["chrome-extension://*/"])"),
         ManifestKind::chromium},
        {"letters beyond p",
         with_path(exe,
                   R"("allowed_origins":["chrome-extension://qbcdefghijklmnopabcdefghijklmnop/"])"),
         ManifestKind::chromium},
        {"Firefox's manifest in a Chromium folder",
         with_path(exe, R"("allowed_extensions":["addon@vornalt.app"])"), ManifestKind::chromium},
        {"Chromium's manifest in Firefox's folder", with_path(exe, CHROMIUM_ALLOWED),
         ManifestKind::firefox},
        {"malformed add-on id", with_path(exe, R"("allowed_extensions":["addon"])"),
         ManifestKind::firefox},
        {"id not text", with_path(exe, R"("allowed_extensions":[7])"), ManifestKind::firefox},
        {"nothing after @", with_path(exe, R"("allowed_extensions":["addon@"])"),
         ManifestKind::firefox},
    };
    for (const auto& [name, text, kind] : cases) {
        const auto findings = check_host_manifest(text, kind, "/m.json", exe);
        EXPECT_EQ(findings.faults.size(), 1u) << name << ": " << text;
    }
}

// Each character class of an extension origin at its edges: the id's 32 letters a to p
// (the letters Chromium writes an id's hexadecimal digits with), the scheme, the slash.
TEST(HostManifestCheck, ExtensionOriginsAtTheEdgesOfEachCharacterClass) {
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    const auto origin = [](const std::string& id_text) {
        return "chrome-extension://" + id_text + "/";
    };
    const auto with_last = [&](char c) { return origin(id.substr(0, 31) + c); };
    const std::vector<std::pair<std::string, bool>> cases = {
        {origin(id), true},
        {origin(std::string(32, 'a')), true},
        {origin(std::string(32, 'p')), true},
        {with_last('`'), false},  // just before a
        {with_last('q'), false},  // just after p
        {with_last('A'), false},
        {with_last('P'), false},
        {with_last('0'), false},
        {with_last('9'), false},
        {with_last('\xE1'), false},  // a byte beyond ASCII
        {origin(id.substr(0, 31)), false},
        {origin(id + "a"), false},
        {origin(""), false},
        {"chrome-extension://" + id, false},
        {"chrome-extension://" + id + "//", false},
        {"chrome-extension://" + id + "/*", false},
        {"Chrome-extension://" + id + "/", false},
        {"chrome-extension:/" + id + "/", false},
        {"moz-extension://" + id + "/", false},
        {" " + origin(id), false},
        {origin(id) + " ", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_extension_origin(text), valid) << text;
}

// Firefox's two forms of add-on id: name@domain, each part of letters of either case,
// digits, ".", "_" and "-" (the name may be empty, the domain not), or a GUID of hex
// digits of either case, 8-4-4-4-12, in braces.
TEST(HostManifestCheck, FirefoxAddonIdsAtTheEdgesOfEachCharacterClass) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"addon@vornalt.app", true},
        {"AZaz09._-@AZaz09._-", true},
        {"@addon-example", true},
        {"a@b", true},
        {"addon@", false},
        {"@", false},
        {"addon", false},
        {"", false},
        {"a@b@c", false},
        {"a/@b", false},  // just before 0
        {"a:@b", false},  // just after 9
        {"a`@b", false},  // just before a
        {"a{@b", false},  // just after z
        {"a[@b", false},  // just after Z
        {"a@b/", false},
        {"a@b:", false},
        {"a@b`", false},
        {"a@b{", false},
        {"a@b+c", false},
        {"a b@c", false},
        {"a@b c", false},
        {"a\xC3\xA9@b", false},
        {"{12345678-9abc-def0-1234-56789abcdef0}", true},
        {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", true},
        {"{00000000-0000-0000-0000-000000000000}", true},
        {"{ffffffff-ffff-ffff-ffff-ffffffffffff}", true},
        {"{12345678-9abc-def0-1234-56789abcdefg}", false},  // just after f
        {"{12345678-9abc-def0-1234-56789abcdefG}", false},  // just after F
        {"{12345678-9abc-def0-1234-56789abcde/0}", false},  // just before 0
        {"{12345678-9abc-def0-1234-56789abcde:0}", false},  // just after 9
        {"{12345678-9abc-def0-1234-56789abcde`0}", false},  // just before a
        {"{12345678-9abc-def0-1234-56789abcde@0}", false},  // just before A
        {"{12345678-9abc-def0-1234-56789abcdef}", false},
        {"{12345678-9abc-def0-1234-56789abcdef01}", false},
        {"{123456789-abc-def0-1234-56789abcdef0}", false},
        {"{12345678-9abcdef0-1234-56789abcdef0-}", false},
        {"12345678-9abc-def0-1234-56789abcdef0", false},
        {"{12345678-9abc-def0-1234-56789abcdef0", false},
        {"(12345678-9abc-def0-1234-56789abcdef0)", false},
        {"{12345678_9abc_def0_1234_56789abcdef0}", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_firefox_addon_id(text), valid) << text;
}

// Each member the browsers read, with values of the wrong text or of the wrong type: one
// fault each, and the entries of a list judged one by one.
TEST(HostManifestCheck, MembersOfTheWrongValueOrTypeAreEachOneFault) {
    const std::string exe = VORNALT_BRIDGE_EXE;
    const std::string path = R"("path":")" + exe + R"(",)";
    const auto members = [&](const std::string& name, const std::string& type,
                             const std::string& rest) { return "{" + name + type + rest + "}"; };
    const std::string name = R"("name":"com.vornalt.bridge",)";
    const std::string type = R"("type":"stdio",)";
    const struct {
        const char* what;
        std::string text;
        std::size_t faults;
        std::size_t allowed;
    } cases[] = {
        {"name in capitals",
         members(R"("name":"COM.VORNALT.BRIDGE",)", type, path + CHROMIUM_ALLOWED), 1, 1},
        {"name with a blank after it",
         members(R"("name":"com.vornalt.bridge ",)", type, path + CHROMIUM_ALLOWED), 1, 1},
        {"name a number", members(R"("name":7,)", type, path + CHROMIUM_ALLOWED), 1, 1},
        {"name missing", members("", type, path + CHROMIUM_ALLOWED), 1, 1},
        {"type in capitals", members(name, R"("type":"STDIO",)", path + CHROMIUM_ALLOWED), 1, 1},
        {"type null", members(name, R"("type":null,)", path + CHROMIUM_ALLOWED), 1, 1},
        {"type missing", members(name, "", path + CHROMIUM_ALLOWED), 1, 1},
        {"path a list", members(name, type, R"("path":[")" + exe + R"("],)" + CHROMIUM_ALLOWED), 1,
         1},
        {"origins a text", members(name, type, path + R"("allowed_origins":")" + ORIGIN + "\""), 1,
         0},
        {"origins an object", members(name, type, path + R"("allowed_origins":{"a":1})"), 1, 0},
        {"one good origin, one bad, one not text",
         members(name, type,
                 path + R"("allowed_origins":[")" + ORIGIN + R"(","chrome-extension://x/",null])"),
         2, 1},
    };
    for (const auto& [what, text, faults, allowed] : cases) {
        const auto findings = check_host_manifest(text, ManifestKind::chromium, "/m.json", exe);
        EXPECT_EQ(findings.faults.size(), faults) << what << ": " << text;
        EXPECT_EQ(findings.allowed.size(), allowed) << what;
    }
}

TEST(HostManifestCheck, UnknownOwnPathSkipsOnlyTheSameFileComparison) {
    const auto findings = check_host_manifest(with_path("/bin/sh", CHROMIUM_ALLOWED),
                                              ManifestKind::chromium, "/m.json", std::nullopt);
    EXPECT_TRUE(findings.faults.empty());
}

}  // namespace
}  // namespace vornalt
