/*
 * Table tests for manifest parsing and validation, for platform-key detection, and for Linux
 * artifact selection. Each case's name is streamed into its assertion message, so a failing row
 * names itself. The LinuxSystem fixture creates its own os-release file and a folder of stub
 * tools, and points a LinuxPackageEnvironment at them. The variant-ranking and selection tests
 * then run against that folder rather than the host machine.
 */
#include "internal/updater/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tv::updater {
namespace {

namespace fs = std::filesystem;

// A complete default artifact, spliced into platform maps by many cases so that only the field
// under test differs.
const std::string kLinux = R"({"url":"https://x/a.AppImage","sha256":"ab","size":5})";

// Builds a body with a valid version and channel. `extra` must end with a comma, because it is
// inserted directly before "platforms".
std::string manifestWith(const std::string& platforms, const std::string& extra = "") {
  return R"({"version":"v1.2.0","channel":"beta",)" + extra + R"("platforms":)" + platforms + "}";
}

TEST(ParseManifest, DecodesAndValidates) {
  struct Case {
    std::string name;
    std::string body;
    std::string err;  // "" when it parses
  };
  // The order of failures shows the order of checks: decoding, then version, channel, minimum
  // version, the platform map, each platform key, and last each entry's fields. "null document"
  // decodes to an empty manifest, so the version check fails first. Variant keys are checked only
  // for linux entries, so a windows entry passes with a "zip" variant. Validation trims and
  // lower-cases keys, so " DEB " is accepted, but a blank key is rejected.
  const std::vector<Case> cases = {
      {"minimal", manifestWith(R"({"linux-amd64":)" + kLinux + "}"), ""},
      {"trailing text ignored", manifestWith(R"({"linux-amd64":)" + kLinux + "}") + " trailing {garbage", ""},
      {"not JSON", "{", "decode manifest: unexpected end of JSON input"},
      {"size with a fraction", manifestWith(R"({"linux-amd64":{"url":"u","sha256":"s","size":1.5}})"),
       "decode manifest: invalid JSON value for field \"size\""},
      {"force as a text", manifestWith(R"({"linux-amd64":)" + kLinux + "}", R"("force":"true",)"),
       "decode manifest: invalid JSON value for field \"force\""},
      {"time not RFC 3339", manifestWith(R"({"linux-amd64":)" + kLinux + "}", R"("pub_date":"2026-01-01",)"),
       "decode manifest: invalid JSON value for field \"pub_date\""},
      {"null document", "null", "invalid manifest version: version is empty"},
      {"bad version", R"({"version":"1.x","channel":"beta"})",
       "invalid manifest version: invalid semantic version \"1.x\""},
      {"unknown channel", R"({"version":"1","channel":" Nightly "})", "invalid manifest channel: \" Nightly \""},
      {"bad minimum", manifestWith("{}", R"("min_supported_version":"v01",)"),
       "invalid min_supported_version: invalid semantic version \"v01\""},
      {"no platforms", manifestWith("{}"), "manifest platforms are required"},
      {"null platforms", manifestWith("null"), "manifest platforms are required"},
      {"unknown platform", manifestWith(R"({"linux-386":)" + kLinux + "}"), "unsupported platform key \"linux-386\""},
      {"bad platform version", manifestWith(R"({"linux-amd64":{"version":"x","url":"u","sha256":"s","size":1}})"),
       "platform linux-amd64 has invalid version: invalid semantic version \"x\""},
      {"windows without url, variants ignored",
       manifestWith(R"({"windows-amd64":{"sha256":"s","size":1,"variants":{"deb":)" + kLinux + "}}}"),
       "platform windows-amd64 has empty url"},
      {"windows without sha", manifestWith(R"({"windows-amd64":{"url":"u","size":1}})"),
       "platform windows-amd64 has empty sha256"},
      {"windows size 0", manifestWith(R"({"windows-amd64":{"url":"u","sha256":"s"}})"),
       "platform windows-amd64 must have a positive size"},
      {"windows with a bad variant key",
       manifestWith(R"({"windows-amd64":{"url":"u","sha256":"s","size":1,"variants":{"zip":{}}}})"), ""},
      {"linux, variants only", manifestWith(R"({"linux-arm64":{"variants":{"deb":)" + kLinux + "}}}"), ""},
      {"linux, upper-case variant key validates",
       manifestWith(R"({"linux-arm64":{"variants":{" DEB ":)" + kLinux + "}}}"), ""},
      {"linux, nothing", manifestWith(R"({"linux-amd64":{"size":3}})"),
       "platform linux-amd64 has neither default artifact nor variants"},
      {"linux, url without sha", manifestWith(R"({"linux-amd64":{"url":"u","variants":{"deb":)" + kLinux + "}}}"),
       "platform linux-amd64 default artifact has empty sha256"},
      {"linux, sha without url", manifestWith(R"({"linux-amd64":{"sha256":"s","variants":{"deb":)" + kLinux + "}}}"),
       "platform linux-amd64 default artifact has empty url"},
      {"linux, default size 0", manifestWith(R"({"linux-amd64":{"url":"u","sha256":"s"}})"),
       "platform linux-amd64 default artifact must have a positive size"},
      {"linux, blank variant key", manifestWith(R"({"linux-amd64":{"variants":{" ":)" + kLinux + "}}}"),
       "platform linux-amd64 has an empty variant key"},
      {"linux, unknown variant", manifestWith(R"({"linux-amd64":{"variants":{"Snap":)" + kLinux + "}}}"),
       "platform linux-amd64 has unsupported variant key Snap"},
      {"linux, variant without url", manifestWith(R"({"linux-amd64":{"variants":{"rpm":{"sha256":"s","size":1}}}})"),
       "platform linux-amd64 variant rpm has empty url"},
      {"linux, variant without sha", manifestWith(R"({"linux-amd64":{"variants":{"rpm":{"url":"u","size":1}}}})"),
       "platform linux-amd64 variant rpm has empty sha256"},
      {"linux, variant size",
       manifestWith(R"({"linux-amd64":{"variants":{"rpm":{"url":"u","sha256":"s","size":-1}}}})"),
       "platform linux-amd64 variant rpm must have a positive size"},
  };
  for (const Case& c : cases) {
    Manifest m;
    // message() of a success is empty, which is what the "" rows compare against.
    EXPECT_EQ(ParseManifest(c.body, &m).message(), c.err) << c.name;
  }
}

TEST(ParseManifest, ReadsMembersByTheRecordRules) {
  // Keys match without regard to case ("CHANNEL"), unknown members are skipped, and a null time
  // leaves the zero time. The channel is trimmed and lower-cased, so " Beta " becomes "beta".
  const std::string body =
      R"({"Version":"v2","version":"1.2.3","CHANNEL":" Beta ","pub_date":"2026-03-04T05:06:07.5+01:00",)"
      R"("notes":"n1","notes":"n2","unknown":{"x":1},"force":true,"key_id":"k","expires_at":null,)"
      R"("platforms":{"linux-amd64":{"url":"u","sha256":"s","size":9,)"
      R"("variants":{"deb":{"url":"d","sha256":"t","size":2}}}}})";
  Manifest m;
  ASSERT_FALSE(ParseManifest(body, &m));
  EXPECT_EQ(m.Version, "1.2.3");  // the exact key beats the one without case
  EXPECT_EQ(m.Channel, "beta");
  EXPECT_EQ(m.Notes, "n2");  // the later of a repeated key
  EXPECT_TRUE(m.Force);
  EXPECT_EQ(m.KeyID, "k");
  EXPECT_TRUE(encoding::is_zero_time(m.ExpiresAt));
  // The +01:00 offset is kept as 3600 seconds, and the ".5" fraction as 500000000 nanoseconds.
  EXPECT_EQ(m.PubDate.offset_seconds, 3600);
  EXPECT_EQ(m.PubDate.nanos, 500000000);
  ASSERT_EQ(m.Platforms.count("linux-amd64"), 1u);
  EXPECT_EQ(m.Platforms["linux-amd64"].Variants["deb"].Size, 2);
}

TEST(PlatformKeys, DetectAndValidate) {
  std::string key;
  // The operating system and architecture are trimmed before joining, but their case is kept, so
  // "Linux" yields a key outside the supported set.
  EXPECT_FALSE(DetectPlatformKey(" linux ", " amd64", &key));
  EXPECT_EQ(key, "linux-amd64");
  EXPECT_FALSE(DetectPlatformKey("windows", "arm64", &key));
  EXPECT_EQ(key, "windows-arm64");
  EXPECT_EQ(DetectPlatformKey("Linux", "amd64", &key).message(), "unsupported platform key \"Linux-amd64\"");
  EXPECT_EQ(DetectPlatformKey("linux", "386", &key).message(), "unsupported platform key \"linux-386\"");
  // ValidatePlatformKey also trims, and returns no error for a supported key.
  EXPECT_FALSE(ValidatePlatformKey(" darwin-arm64 "));
}

// An os-release file and a folder of package tools of the test's own.
class LinuxSystem : public ::testing::Test {
 protected:
  // The folder name carries the process id and the test's name, so concurrent test processes and
  // tests do not share files. Removing the folder first clears anything left by an earlier run.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("updater-linux-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    env_.osReleasePath = (dir_ / "os-release").string();
    env_.searchPath = (dir_ / "bin").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void osRelease(const std::string& content) { std::ofstream(env_.osReleasePath) << content; }
  // Writes a shell-script stub; only its mode decides whether commandExists treats it as a tool.
  void tool(const std::string& name, bool executable = true) {
    const fs::path p = dir_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
  }

  fs::path dir_;
  LinuxPackageEnvironment env_;
};

// Expected order: the ID's family, then the ID_LIKE families in their listed order, then formats
// for tools found on the search path. Duplicates are dropped and "appimage" always comes last.
// Values may be quoted, padded or upper-case, comment and blank lines are skipped, and a later ID
// line replaces an earlier one. Tools give deb, rpm, pkg.tar.zst in that fixed order, whatever
// order the stubs were created in.
TEST_F(LinuxSystem, PreferredVariantKeys) {
  struct Case {
    std::string name;
    std::string osRelease;  // "" writes no file
    // A trailing "!" marks a tool written without the executable bit.
    std::vector<std::string> tools;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing known", "", {}, {"appimage"}},
      {"debian", "ID=debian\n", {}, {"deb", "appimage"}},
      {"quoted, upper-case and commented", "# c\n  ID = \"Fedora\" \nNAME=x\n\n", {}, {"rpm", "appimage"}},
      {"later line wins", "ID=debian\nID='arch'\n", {}, {"pkg.tar.zst", "appimage"}},
      {"id like", "ID=neon\nID_LIKE=\"ubuntu debian\"\n", {}, {"deb", "appimage"}},
      {"id then like", "ID=manjaro\nID_LIKE='arch fedora'\n", {}, {"pkg.tar.zst", "rpm", "appimage"}},
      {"tools add their formats", "ID=gentoo\n", {"pacman", "dpkg", "zypper"},
       {"deb", "rpm", "pkg.tar.zst", "appimage"}},
      {"tools after the family", "ID=fedora\n", {"apt-get"}, {"rpm", "deb", "appimage"}},
      {"a file that is not executable is no tool", "", {"rpm!"}, {"appimage"}},
      {"line without equals skipped", "debian\nID_LIKE=ubuntu\n", {}, {"deb", "appimage"}},
  };
  for (const Case& c : cases) {
    // SetUp is called again for each case, so every row starts with an empty folder and no
    // os-release file. The fixture's own SetUp has already run once before the body.
    SetUp();
    if (!c.osRelease.empty()) osRelease(c.osRelease);
    for (const std::string& t : c.tools) {
      if (t.back() == '!') {
        tool(t.substr(0, t.size() - 1), false);
      } else {
        tool(t);
      }
    }
    EXPECT_EQ(preferredLinuxVariantKeys(env_), c.want) << c.name;
  }
}

// The search path is split on colons; a missing directory is passed over, and an empty path finds
// nothing.
TEST_F(LinuxSystem, SearchPath) {
  tool("dnf");
  EXPECT_TRUE(commandExists("dnf", env_));
  EXPECT_FALSE(commandExists("yum", env_));
  env_.searchPath = "/nonexistent:" + (dir_ / "bin").string();
  EXPECT_TRUE(commandExists("dnf", env_));
  env_.searchPath = "";
  EXPECT_FALSE(commandExists("dnf", env_));
}

TEST_F(LinuxSystem, SelectArtifact) {
  const ArtifactFile deb{"https://x/a.deb", "d", 1};
  const ArtifactFile rpm{"https://x/a.rpm", "r", 2};
  const ArtifactFile image{"https://x/a.AppImage", "i", 3};
  struct Case {
    std::string name;
    std::string key;
    PlatformArtifact entry;
    std::string url;  // "" when it fails
    std::string err;
  };
  // ubuntu ranks "deb" first and the "rpm" stub ranks "rpm" second. So when both variants are
  // present, "deb" wins whatever their order in the map.
  osRelease("ID=ubuntu\n");
  tool("rpm");
  // Entry fields are version, default url, sha256, size and variants. A variant with a blank
  // sha256 is no candidate, and variant keys match exactly, so "DEB" misses. The default artifact
  // is used only when no ranked variant matches. A windows key takes the default without looking
  // at variants.
  const std::vector<Case> cases = {
      {"family first", "linux-amd64", {"", "https://x/def", "x", 9, {{"rpm", rpm}, {"deb", deb}}}, deb.URL, ""},
      {"then tools", "linux-amd64", {"", "", "", 0, {{"rpm", rpm}, {"appimage", image}}}, rpm.URL, ""},
      {"appimage last", "linux-arm64", {"", "", "", 0, {{"appimage", image}}}, image.URL, ""},
      {"variant without sha skipped", "linux-amd64",
       {"", "", "", 0, {{"deb", {"https://x/a.deb", " ", 1}}, {"appimage", image}}}, image.URL, ""},
      {"default when no variant fits", "linux-amd64",
       {"", "https://x/def", "x", 9, {{"pkg.tar.zst", image}}}, "https://x/def", ""},
      {"upper-case key not found", "linux-amd64", {"", "", "", 0, {{"DEB", deb}}}, "",
       "no compatible linux artifact variant found for linux-amd64"},
      {"linux without variants", "linux-amd64", {"", "https://x/def", "x", 9, {}}, "https://x/def", ""},
      {"windows ignores variants", "windows-amd64", {"", "https://x/w.exe", "w", 9, {{"deb", deb}}},
       "https://x/w.exe", ""},
  };
  for (const Case& c : cases) {
    SelectedArtifact got;
    Error err = selectArtifactForPlatform(c.key, c.entry, env_, &got);
    EXPECT_EQ(err.message(), c.err) << c.name;
    // The url is compared only when selection succeeded.
    if (!err) {
      EXPECT_EQ(got.URL, c.url) << c.name;
    }
  }
}

}  // namespace
}  // namespace tv::updater
