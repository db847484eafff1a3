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
        {"no name before @", with_path(exe, R"("allowed_extensions":["@vornalt.app"])"),
         ManifestKind::firefox},
    };
    for (const auto& [name, text, kind] : cases) {
        const auto findings = check_host_manifest(text, kind, "/m.json", exe);
        EXPECT_EQ(findings.faults.size(), 1u) << name << ": " << text;
    }
}

TEST(HostManifestCheck, UnknownOwnPathSkipsOnlyTheSameFileComparison) {
    const auto findings = check_host_manifest(with_path("/bin/sh", CHROMIUM_ALLOWED),
                                              ManifestKind::chromium, "/m.json", std::nullopt);
    EXPECT_TRUE(findings.faults.empty());
}

}  // namespace
}  // namespace vornalt
