// Package downloads from a private nginx into a cache folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/encoding/crypto.h"
#include "internal/encoding/uuid.h"
#include "internal/json/record.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "internal/updater/package_trust.h"
#include "internal/updater/signed_package.h"
#include "internal/updater/tests/update_fixture.h"
#include "tests/support/nginx_server.h"
#include "internal/url/url.h"

namespace tv::updater {
namespace {

namespace fs = std::filesystem;
using tv::testing::NginxServer;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names are sorted, so lists can be compared whole.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateDownload : public ::testing::Test {
 protected:
  // One nginx and one package serve the whole suite; they are freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    nginx_ = new NginxServer();
    package_ = std::string(100 * 1024 + 7, '\0');
    // The bytes vary with their position, so a lost, doubled or misplaced byte changes the digest.
    // 102407 is odd, so the size is no multiple of a power-of-two buffer.
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 31 + i / 251);
    nginx_->put_file("/pkg/setup.AppImage", package_);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  UpdateInfo info(const std::string& version = "v1.4.0") const {
    UpdateInfo u;
    u.CurrentVersion = "v1.0.0";
    u.Version = version;
    u.Channel = "beta";
    u.PlatformKey = testing::thisPlatformKey();
    u.URL = nginx_->url("/pkg/setup.AppImage");
    u.SHA256 = encoding::sha256_hex(package_);
    u.Size = static_cast<std::int64_t>(package_.size());
    u.Required = true;
    u.RequiredReason = "min_supported_version";
    u.SignatureVerified = true;
    return u;
  }
  fs::path versionFolder(const std::string& name) const { return fs::path(cache_.path()) / "updates" / name; }

  static NginxServer* nginx_;
  static std::string package_;
  testing::TempFolder cache_;
  // This is declared after cache_, so the cache folder exists when the initializer reads
  // cacheFolder().
  Downloader downloader_{testing::updateClient(nginx_->ca_file()), cache_.cacheFolder()};
};
NginxServer* UpdateDownload::nginx_ = nullptr;
std::string UpdateDownload::package_;

TEST_F(UpdateDownload, AVerifiedPackageLandsInItsVersionFolder) {
  const UpdateInfo u = info();
  auto got = downloader_.DownloadUpdate(Context(), &u);
  ASSERT_FALSE(got.err) << got.err.message();
  const DownloadedUpdate& d = got.value;
  // The id must parse as a UUID and be 36 characters long.
  EXPECT_TRUE(encoding::Uuid::parse(d.DownloadID).has_value());
  EXPECT_EQ(d.DownloadID.size(), 36u);
  // The file takes its name from the URL's last segment. It is placed in the version folder, whose
  // name drops the leading "v".
  EXPECT_EQ(d.PackagePath, (versionFolder("1.4.0") / "setup.AppImage").string());
  EXPECT_EQ(d.PackageFileName, "setup.AppImage");
  EXPECT_EQ(d.Size, static_cast<std::int64_t>(package_.size()));
  EXPECT_TRUE(d.SignatureVerified);
  EXPECT_EQ(readFile(d.PackagePath), package_);
  EXPECT_EQ(filesIn(versionFolder("1.4.0")), std::vector<std::string>{"setup.AppImage"});

  const std::string size = std::to_string(package_.size());
  // d carries SignatureVerified as true, yet the JSON has no field for it. The fields appear in
  // this fixed order.
  EXPECT_EQ(json::to_json(json::to_value(d)).value_or(""),
            R"({"download_id":")" + d.DownloadID + R"(","version":"v1.4.0","channel":"beta","platform_key":")" +
                testing::thisPlatformKey() + R"(","package_path":")" + d.PackagePath +
                R"(","package_file_name":"setup.AppImage","sha256":")" + u.SHA256 + R"(","size":)" + size +
                R"(,"required":true,"required_reason":"min_supported_version"})");
  // The id is looked up after trimming the surrounding spaces.
  auto progress = downloader_.GetDownloadProgress(" " + d.DownloadID + " ");
  ASSERT_FALSE(progress.err);
  EXPECT_EQ(json::to_json(json::to_value(progress.value)).value_or(""),
            R"({"download_id":")" + d.DownloadID + R"(","status":"completed","downloaded_bytes":)" + size +
                R"(,"total_bytes":)" + size + R"(,"percent":100,"done":true})");
  EXPECT_EQ(downloader_.GetDownloadProgress("nope").err.message(), "download \"nope\" not found");
}

TEST_F(UpdateDownload, DigestTextsAndFolders) {
  struct Case {
    std::string name;
    std::string version;
    std::string sha;
    std::int64_t size;
    std::string folder;
    std::string err;  // "" when it lands
  };
  const std::string sha = encoding::sha256_hex(package_);
  const std::string wrong(64, '0');
  const std::int64_t n = static_cast<std::int64_t>(package_.size());
  // A "sha256:" prefix, padding and upper-case hex are all accepted. A version that does not parse
  // lands in 0.0.0. 64 non-hex letters are reported as a mismatch, while a wrong length is refused
  // as malformed.
  const std::vector<Case> cases = {
      {"prefixed upper-case digest", "v2.0.0-rc.1", " sha256:" + text::to_upper(sha) + " ", n, "2.0.0-rc.1", ""},
      {"a version that does not normalise", "latest", sha, n, "0.0.0", ""},
      {"size 0 skips the size check", "3", sha, 0, "3", ""},
      {"one byte short", "v4", sha, n + 1, "4",
       "download size mismatch: expected " + std::to_string(n + 1) + " got " + std::to_string(n)},
      {"another digest", "v5", wrong, n, "5", "sha256 mismatch: expected " + wrong + " got " + sha},
      {"a digest of 64 letters that are no hex", "v6", std::string(64, 'z'), n, "6",
       "sha256 mismatch: expected " + std::string(64, 'z') + " got " + sha},
      {"a short digest", "v7", "abc", n, "7", "sha256 must be 64 hex chars"},
  };
  for (const Case& c : cases) {
    UpdateInfo u = info(c.version);
    u.SHA256 = c.sha;
    u.Size = c.size;
    auto got = downloader_.DownloadUpdate(Context(), &u);
    // For the cases that succeed, the error is compared as an empty message.
    EXPECT_EQ(got.err.message(), c.err) << c.name;
    const std::vector<std::string> files = filesIn(versionFolder(c.folder));
    if (c.err.empty()) {
      EXPECT_EQ(files, std::vector<std::string>{"setup.AppImage"}) << c.name;
      EXPECT_EQ(readFile(versionFolder(c.folder) / "setup.AppImage"), package_) << c.name;
      continue;
    }
    // Nothing under the final name, and no partial file left behind.
    EXPECT_EQ(files, std::vector<std::string>{}) << c.name;
  }
}

TEST_F(UpdateDownload, AFailedRequestIsReturnedWithItsText) {
  UpdateInfo u;
  // A status outside 2xx is recorded as it is returned; a request that
  // cannot be sent is recorded with its wrapping text and returned without.
  u = info("v9");
  // A missing file on the server gives the bare status text.
  u.URL = nginx_->url("/pkg/missing.bin");
  EXPECT_EQ(downloader_.DownloadUpdate(Context(), &u).err.message(), "download failed with status 404");
  // Nothing answers on loopback port 1, so this request cannot be sent at all.
  u.URL = "https://127.0.0.1:1/pkg/setup.AppImage";
  Error refused = downloader_.DownloadUpdate(Context(), &u).err;
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused.message().starts_with("download artifact: ")) << refused.message();
}

TEST_F(UpdateDownload, RefusedBeforeAnythingStarts) {
  UpdateInfo u = info();
  // Each of these refusals happens before anything touches the disk, as the check on the updates
  // folder below confirms.
  EXPECT_EQ(downloader_.DownloadUpdate(Context(), nullptr).err.message(), "update info is nil");
  u.SHA256 = " ";
  EXPECT_EQ(downloader_.DownloadUpdate(Context(), &u).err.message(), "sha256 is required");
  u = info();
  u.URL = "http://127.0.0.1/x";
  EXPECT_EQ(downloader_.DownloadUpdate(Context(), &u).err.message(), "update url must use https");
  EXPECT_FALSE(fs::exists(fs::path(cache_.path()) / "updates"));
}

TEST_F(UpdateDownload, StaleTemporaryFilesAreRemovedFirst) {
  const fs::path folder = versionFolder("1.4.0");
  fs::create_directories(folder);
  // Besides notes.txt, three leftovers are made: the bare artifact.tmp, an artifact-<uuid>.tmp,
  // and the kept-manifest file beside the latter. Only notes.txt is expected to survive.
  const std::string stale = "artifact-" + encoding::new_uuid_v4() + ".tmp";
  for (const std::string& name :
       {std::string("artifact.tmp"), stale, stale + std::string(kKeptManifestSuffix), std::string("notes.txt")}) {
    std::ofstream(folder / name) << "left over";
  }
  const UpdateInfo u = info();
  auto got = downloader_.DownloadUpdate(Context(), &u);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"notes.txt", "setup.AppImage"}));
}

TEST_F(UpdateDownload, ACacheFolderThatCannotBeMade) {
  // A regular file named "updates" makes the folder impossible to create, and the mkdir error
  // comes back with its path.
  std::ofstream(fs::path(cache_.path()) / "updates") << "a file where the folder belongs";
  const UpdateInfo u = info();
  Error err = downloader_.DownloadUpdate(Context(), &u).err;
  EXPECT_EQ(err.message(), "mkdir " + cache_.path() + "/updates: not a directory");
  // The second argument is a function that fills in the cache path or fails. Its error is returned
  // unchanged.
  Downloader noCache(testing::updateClient(nginx_->ca_file()), [](std::string*) { return Error("no home"); });
  EXPECT_EQ(noCache.DownloadUpdate(Context(), &u).err.message(), "no home");
}

// Under a umask that opens new files to the user's group (the default with a
// private group on many desktops) the package is still owner-only, in
// folders nobody else can write, so the installer's checks accept it.
// The package and the signed manifest kept beside it, for the update shim
// to check again.
TEST_F(UpdateDownload, UnderAGroupUmaskThePackageIsOwnerOnly) {
  // The umask is restored right after the download, before any ASSERT can end the test with it
  // still changed.
  const mode_t old = ::umask(0002);
  UpdateInfo u = info();
  u.SignedManifest = R"({"signed":"manifest"})";
  auto got = downloader_.DownloadUpdate(Context(), &u);
  ::umask(old);
  ASSERT_FALSE(got.err) << got.err.message();
  const fs::path updates = fs::path(cache_.path()) / "updates";
  EXPECT_EQ(fs::status(got.value.PackagePath).permissions(), fs::perms(0600));
  const std::string kept = keptManifestPath(got.value.PackagePath);
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0600));
  EXPECT_EQ(readFile(kept), u.SignedManifest);
  EXPECT_EQ(fs::status(updates).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(versionFolder("1.4.0")).permissions(), fs::perms(0700));
  fs::path checked;
  // The trust check, run with the updates folder as root and this process's euid, accepts the
  // package and reports the path it checked.
  EXPECT_FALSE(checkPackageTrusted(got.value.PackagePath, updates, ::geteuid(), &checked));
  EXPECT_EQ(checked, fs::path(got.value.PackagePath));
  // The same package from an unsigned feed keeps no manifest of another.
  u.SignedManifest.clear();
  ASSERT_FALSE(downloader_.DownloadUpdate(Context(), &u).err);
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(UpdateDownload, AVersionFolderThatIsALinkIsNotWrittenThrough) {
  testing::TempFolder elsewhere;
  fs::create_directories(fs::path(cache_.path()) / "updates");
  fs::create_directory_symlink(elsewhere.path(), versionFolder("1.4.0"));
  const UpdateInfo u = info();
  auto got = downloader_.DownloadUpdate(Context(), &u);
  // The refusal names the linked folder, and the empty link target shows that nothing was written
  // through it.
  EXPECT_EQ(got.err.message(), "update folder " + versionFolder("1.4.0").string() + " is a symbolic link");
  EXPECT_EQ(filesIn(elsewhere.path()), std::vector<std::string>{});
}

TEST(RemoveOldDownloads, OnlyVersionsUpToTheRunningOne) {
  testing::TempFolder cache, elsewhere;
  const fs::path updates = fs::path(cache.path()) / "updates";
  // Six folders plus the link below make the 7 entries counted afterwards.
  for (const char* name : {"0.9.0", "1.0.0", "1.0.0-beta", "1.0.1", "2.0.0-rc.1", "notes"}) {
    fs::create_directories(updates / name);
    std::ofstream(updates / name / "p.deb") << "p";
  }
  std::ofstream(fs::path(elsewhere.path()) / "keep") << "k";
  fs::create_directory_symlink(elsewhere.path(), updates / "0.1.0");
  // A running version that does not parse removes nothing.
  for (const char* running : {"dev", "not a version"}) {
    RemoveOldDownloads(cache.path(), running);
    EXPECT_EQ(filesIn(updates).size(), 7u) << running;
  }
  // The program does this as it starts.
  UpdaterSettings s;
  s.build = testing::testBuild();
  s.currentVersion = "v1.0.0";
  s.cacheFolder = cache.cacheFolder();
  std::shared_ptr<UpdaterService> svc;
  ASSERT_FALSE(NewUpdaterService(std::move(s), &svc));
  EXPECT_EQ(filesIn(updates), (std::vector<std::string>{"1.0.1", "2.0.0-rc.1", "notes"}));
  EXPECT_EQ(filesIn(elsewhere.path()), std::vector<std::string>{"keep"});
}

TEST(ArtifactName, FromTheURL) {
  struct Case {
    std::string url;
    std::string want;
  };
  // The last segment is decoded. An encoded slash splits it again, so "%2fetc%2fpasswd" gives
  // "passwd". Empty names, dot names and a name with NUL fall back to artifact.bin.
  const std::vector<Case> cases = {
      {"https://h/a/setup.exe", "setup.exe"},
      {"https://h/a/Tromvale%20Setup.AppImage", "Tromvale Setup.AppImage"},
      {"https://h/a/setup.exe?x=1#y", "setup.exe"},
      {"https://h/downloads/", "downloads"},
      {"https://h/", "artifact.bin"},
      {"https://h", "artifact.bin"},
      {"https://h///", "artifact.bin"},
      {"https://h/a/%20", "artifact.bin"},
      {"https://h/a/.", "artifact.bin"},
      {"https://h/a/..", "artifact.bin"},
      {"https://h/a/%2e%2e", "artifact.bin"},
      {"https://h/a/x%00y", "artifact.bin"},
      {"https://h/a/%2fetc%2fpasswd", "passwd"},
  };
  for (const Case& c : cases) {
    url::ParseResult p = url::parse(c.url);
    ASSERT_FALSE(p.err) << c.url;
    EXPECT_EQ(safeArtifactName(&p.url), c.want) << c.url;
  }
  // A null URL also falls back to artifact.bin.
  EXPECT_EQ(safeArtifactName(nullptr), "artifact.bin");
}

TEST(VerifySHA256File, Texts) {
  testing::TempFolder dir;
  const std::string path = dir.path() + "/f";
  std::ofstream(path) << "abc";
  const std::string sha = encoding::sha256_hex("abc");
  EXPECT_FALSE(VerifySHA256File(path, sha));
  // The "sha256:" prefix is matched in any case, and upper-case hex passes.
  EXPECT_FALSE(VerifySHA256File(path, "SHA256:" + text::to_upper(sha)));
  EXPECT_EQ(VerifySHA256File(path, " sha256: ").message(), "sha256 is required");
  // 65 characters fail the length check before the file is read.
  EXPECT_EQ(VerifySHA256File(path, sha + "0").message(), "sha256 must be 64 hex chars");
  EXPECT_EQ(VerifySHA256File(dir.path() + "/none", sha).message(),
            "open file for sha256 verification: open " + dir.path() + "/none: no such file or directory");
  // A directory opens, but reading it fails, so the error comes from the hashing step.
  EXPECT_EQ(VerifySHA256File(dir.path(), sha).message(),
            "hash file: read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace tv::updater
