// The updater's bound operations as the front end calls them, against a
// signed feed and its packages on a private nginx.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_bindings.h"
#include "internal/encoding/crypto.h"
#include "internal/json/parse.h"
#include "internal/updater/test_signer.h"
#include "internal/updater/tests/update_fixture.h"
#include "tests/support/nginx_server.h"
#include "platform/bindings.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

using updater::testing::ManifestSpec;

// Four channel feeds are signed and served beside one package. The service is built with
// signatures required, and its operations are registered and sealed before any test looks them up.
class UpdaterOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package is 300,000 bytes, and every channel's manifest points to this same package.
    package_ = std::string(300 * 1000, 'x');
    nginx_.put_file("/pkg/Tromvale.AppImage", package_);
    const std::vector<std::string> channels = {"alpha", "beta", "stable", "dev"};
    std::vector<std::string> manifests;
    for (const std::string& channel : channels) {
      ManifestSpec m;
      // stable carries v1.0.0, which the status test treats as the installed version. The other
      // channels carry v1.1.0-<channel>, which counts as newer.
      m.version = channel == "stable" ? "v1.0.0" : "v1.1.0-" + channel;
      m.channel = channel;
      m.url = nginx_.url("/pkg/Tromvale.AppImage");
      // The hash and size describe the served bytes, so the downloaded package passes
      // verification.
      m.sha256 = "sha256:" + encoding::sha256_hex(package_);
      m.size = static_cast<std::int64_t>(package_.size());
      m.extra = R"("key_id":"test","expires_at":"2026-06-30T00:00:00Z",)";
      manifests.push_back(updater::testing::manifestJSON(m));
    }
    // The loop below pairs manifests[i] with channels[i], so it relies on the signed bodies
    // keeping their input order.
    manifests = updater::testing::signedBodies(manifests);
    for (std::size_t i = 0; i < channels.size(); ++i) {
      nginx_.put_file("/desktop/" + channels[i] + "/update.json", manifests[i]);
    }
    updater::UpdaterSettings s =
        updater::testing::feedSettings(nginx_.ca_file(), nginx_.url("/desktop"), cache_, &clock_);
    s.requireSigned = true;
    s.trustedKeys = updater::testing::testKeys();
    // An Error tests false when there is none, so ASSERT_FALSE requires that the service was
    // built.
    ASSERT_FALSE(updater::NewUpdaterService(std::move(s), &svc_));
    registerUpdaterOperations(*svc_, bindings_);
    ASSERT_FALSE(bindings_.seal());
  }

  // Operations are registered under the "UpdaterService." prefix; a name the bindings lack fails
  // the expectation.
  const platform::Bindings::Entry& entry(const std::string& name) {
    const platform::Bindings::Entry* e = bindings_.find_name("UpdaterService." + name);
    EXPECT_NE(e, nullptr) << name;
    return *e;
  }
  // Arguments are JSON texts, one per parameter, and the call returns the result already written.
  platform::CallResult call(const std::string& name, platform::CallArgs args = {}) { return entry(name).op(args); }

  tv::testing::NginxServer nginx_;
  updater::testing::TempFolder cache_;
  FakeClock clock_{encoding::to_wall({1780000000, 0, 0}).value()};
  std::string package_;
  std::shared_ptr<updater::UpdaterService> svc_;
  platform::Bindings bindings_;
};

TEST_F(UpdaterOperations, EachOperationRunsOnItsLane) {
  const std::vector<std::pair<std::string, std::string>> lanes = {
      {"CheckUpdateStatus", "update-feed"},   {"CheckForUpdate", "update-feed"},
      {"DownloadUpdate", "update-download"},  {"GetDownloadProgress", std::string(platform::kLocalLane)},
      {"GetCurrentVersion", std::string(platform::kLocalLane)},
      {"GetCurrentChannel", std::string(platform::kLocalLane)},
      {"ApplyDownloadedUpdate", std::string(platform::kLocalLane)},
      {"CanApplyUpdate", std::string(platform::kLocalLane)},
  };
  // Feed checks and downloads each get a lane of their own; every other operation runs on the
  // local lane.
  for (const auto& [name, lane] : lanes) EXPECT_EQ(entry(name).lane, lane) << name;
}

TEST_F(UpdaterOperations, TheStatusOfEveryChannelFromASignedFeed) {
  for (const char* channel : {"alpha", "beta", "stable", "dev"}) {
    // The channel is passed as a quoted JSON string.
    platform::CallResult r = call("CheckUpdateStatus", {"\"" + std::string(channel) + "\""});
    ASSERT_TRUE(r.ok) << r.value;
    json::Value v;
    ASSERT_FALSE(json::decode(r.value, v));
    const bool newer = std::string(channel) != "stable";  // installed: v1.0.0
    EXPECT_EQ(*v.get("status")->as_string(), newer ? "available" : "up_to_date") << channel;
    EXPECT_EQ(*v.get("channel")->as_string(), channel);
    EXPECT_EQ(v.get("update") != nullptr, newer) << channel;
  }
  // An unknown channel is not a failed call here. The result is ok and reports "unavailable",
  // whereas CheckForUpdate fails for the same channel.
  platform::CallResult unknown = call("CheckUpdateStatus", {"\"nightly\""});
  EXPECT_EQ(unknown.value, R"({"status":"unavailable","channel":"","message":"Choose a supported update channel."})");
  // When the channel is already current, CheckForUpdate gives null rather than failing.
  EXPECT_EQ(call("CheckForUpdate", {"\"stable\""}).value, "null");
  EXPECT_FALSE(call("CheckForUpdate", {"\"nightly\""}).ok);
  EXPECT_EQ(call("CheckForUpdate", {"\"nightly\""}).value, "unsupported channel \"nightly\"");
}

TEST_F(UpdaterOperations, AVerifiedPackageLandsInTheUpdatesFolder) {
  // The argument is an empty channel. The expected path below names 1.1.0-beta, so the beta
  // package is the one chosen.
  platform::CallResult r = call("DownloadUpdate", {"\"\""});
  ASSERT_TRUE(r.ok) << r.value;
  json::Value v;
  ASSERT_FALSE(json::decode(r.value, v));
  const std::string path(*v.get("package_path")->as_string());
  // The package lands under updates/<version without its leading v>/ inside the cache folder.
  EXPECT_EQ(path, cache_.path() + "/updates/1.1.0-beta/Tromvale.AppImage");
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), package_);
  const std::string id(*v.get("download_id")->as_string());
  // The service keeps the download under its id, with the signature marked as checked.
  auto kept = svc_->downloadedUpdate(id);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->SignatureVerified);

  platform::CallResult progress = call("GetDownloadProgress", {"\"" + id + "\""});
  ASSERT_TRUE(progress.ok);
  const std::string size = std::to_string(package_.size());
  // After a completed download, downloaded_bytes equals total_bytes and percent is 100.
  EXPECT_EQ(progress.value, R"({"download_id":")" + id + R"(","status":"completed","downloaded_bytes":)" + size +
                                R"(,"total_bytes":)" + size + R"(,"percent":100,"done":true})");
  platform::CallResult missing = call("GetDownloadProgress", {"\"x\""});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "download \"x\" not found");
  // stable has nothing newer, so the download is refused.
  platform::CallResult current = call("DownloadUpdate", {"\"stable\""});
  EXPECT_FALSE(current.ok);
  EXPECT_EQ(current.value, "no update available");
}

// The page reads the answer as [allowed, reason]; the two functions of the
// program cannot come from the page; a refused apply is a rejected call.
TEST_F(UpdaterOperations, ApplyingAsThePageSeesIt) {
  // With no can-apply function set, applying is allowed and the reason says so.
  EXPECT_EQ(call("CanApplyUpdate").value, R"([true,"no update safety check is configured"])");
  // The function is set directly on the service, and the page's next answer reflects it.
  svc_->SetCanApplyFunc([] { return updater::CanApply{false, "update is blocked during an active RTC call"}; });
  EXPECT_EQ(call("CanApplyUpdate").value, R"([false,"update is blocked during an active RTC call"])");
  platform::CallResult refused = call("ApplyDownloadedUpdate", {"\"x\""});
  EXPECT_FALSE(refused.ok);
  // A refused apply fails the call, and the error text is the reason with a fixed prefix.
  EXPECT_EQ(refused.value, "cannot apply update now: update is blocked during an active RTC call");
  for (const char* name : {"SetCanApplyFunc", "SetQuitFunc"}) {
    // These setters take functions, which a JSON argument cannot supply, so the page's call fails
    // and the answer stays as it was.
    platform::CallResult r = call(name, {"null"});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(call("CanApplyUpdate").value, R"([false,"update is blocked during an active RTC call"])") << name;
  }
}

}  // namespace
}  // namespace tv::app
