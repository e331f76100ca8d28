// Update checks and status answers against the feed on a private nginx.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "internal/json/record.h"
#include "internal/text/text.h"
#include "internal/json/write.h"
#include "internal/updater/test_signer.h"
#include "internal/updater/tests/update_fixture.h"
#include "tests/support/nginx_server.h"

namespace tv::updater {
namespace {

using namespace std::chrono_literals;
using tv::testing::NginxOptions;
using tv::testing::NginxServer;
using testing::ManifestSpec;
using testing::manifestJSON;

// Fixture for the feed tests: one nginx server is shared by every test in the suite, while each
// test gets its own cache folder and fake clock. Answers cached in one test therefore cannot reach
// another.
class UpdateFeed : public ::testing::Test {
 protected:
  // The server starts once per suite. The extra location answers the moved beta manifest with a
  // 302 to the available feed. The redirect case reaches that location through the feed name
  // "../moved": the base "/feeds/../moved" has its dot segments resolved when the manifest URL is
  // built.
  static void SetUpTestSuite() {
    NginxOptions o;
    o.server_config =
        "    location = /moved/beta/update.json { return 302 /feeds/available/beta/update.json; }\n";
    nginx_ = new NginxServer(o);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  // A service over the feed at "/feeds/<name>".
  std::shared_ptr<UpdaterService> service(const std::string& name, const std::string& version = "v1.0.0",
                                          bool requireSigned = false, TrustedKeys keys = {}) {
    // feedSettings supplies the build, a client trusting this server's CA, the cache folder and
    // the fake clock. The arguments then override the installed version, the signing requirement
    // and the trusted keys.
    UpdaterSettings s = testing::feedSettings(nginx_->ca_file(), nginx_->url("/feeds/" + name), cache_, &clock_);
    s.currentVersion = version;
    s.requireSigned = requireSigned;
    s.trustedKeys = std::move(keys);
    std::shared_ptr<UpdaterService> svc;
    // The error converts to false on success. A failed construction is recorded as a test failure
    // rather than thrown.
    EXPECT_FALSE(NewUpdaterService(std::move(s), &svc));
    return svc;
  }
  // Writes `body` at `path` on the shared server, so later requests for that path get it. The
  // function is static because the server belongs to the suite.
  static void serve(const std::string& path, const std::string& body) { nginx_->put_file(path, body); }

  static NginxServer* nginx_;
  testing::TempFolder cache_;
  // A fake clock lets the cache test move time forward without sleeping.
  FakeClock clock_{encoding::to_wall({1780000000, 0, 0}).value()};  // 2026-05-28
};
NginxServer* UpdateFeed::nginx_ = nullptr;

// An https package URL, so the package check passes unless a case replaces the URL.
const std::string kPackageURL = "https://downloads.example/tromvale/setup.AppImage";
// 64 characters, the length of a SHA-256 hex digest. These feed tests never download the package,
// so the value need not match any content.
const std::string kSHA = std::string(64, 'a');

// A manifest for the test build's own platform (ManifestSpec's default platform key) with an https
// package. Only the version and channel decide the answer unless a case changes another field.
ManifestSpec releaseOf(const std::string& version, const std::string& channel = "beta") {
  ManifestSpec m;
  m.version = version;
  m.channel = channel;
  m.url = kPackageURL;
  m.sha256 = kSHA;
  m.size = 10;
  return m;
}

// Every case builds a fresh service, so nothing is cached between cases. The feed folder, the
// installed version and the asked channel pick the outcome.
TEST_F(UpdateFeed, StatusOfEachCase) {
  ManifestSpec otherPlatform = releaseOf("v2.0.0");
  otherPlatform.platformKey = "windows-arm64";
  ManifestSpec plainPackage = releaseOf("v2.0.0");
  plainPackage.url = "http://downloads.example/setup";
  serve("/feeds/available/beta/update.json", manifestJSON(releaseOf("v2.0.0")));
  // The feed says "1.0.0" with no leading v, and the installed "v1.0.0" is expected to count as
  // the same version.
  serve("/feeds/same/beta/update.json", manifestJSON(releaseOf("1.0.0")));
  // A beta manifest served at the alpha path, so the channel inside the manifest disagrees with
  // the one asked for.
  serve("/feeds/mismatch/alpha/update.json", manifestJSON(releaseOf("v2.0.0", "beta")));
  serve("/feeds/platform/beta/update.json", manifestJSON(otherPlatform));
  serve("/feeds/plain/beta/update.json", manifestJSON(plainPackage));
  serve("/feeds/prerelease/beta/update.json", manifestJSON(releaseOf("v0.0.1-beta")));
  serve("/feeds/release/beta/update.json", manifestJSON(releaseOf("v0.0.1")));
  // Truncated JSON, so decoding the manifest fails.
  serve("/feeds/broken/beta/update.json", "{\"version\":");
  struct Case {
    std::string name;
    std::string feed;
    std::string installed;
    std::string channel;
    std::string status;
    std::string wantChannel;
    std::string message;
  };
  const std::string kAvailable = "An update is available.";
  const std::string kCurrent = "You are on the latest version.";
  const std::string kUnavailable = "Update checks are unavailable: ";
  // Each row gives the case, its feed folder, installed version, asked channel, expected status,
  // expected channel and expected message. "missing" is never served, so it gives a 404. A blank
  // or mixed-case channel falls back to beta or is lower-cased. "dev" and "DEV" count as older
  // than even v0.0.1-beta. An unsupported channel answers with an empty channel and no
  // "unavailable" prefix. A dev channel over a feed of its own is still fetched.
  const std::vector<Case> cases = {
      {"newer release", "available", "v1.0.0", "beta", "available", "beta", kAvailable},
      {"blank channel is the configured one", "available", "v1.0.0", "  ", "available", "beta", kAvailable},
      {"the same version", "same", "v1.0.0", "beta", "up_to_date", "beta", kCurrent},
      {"installed newer", "available", "v2.1.0", " Beta", "up_to_date", "beta", kCurrent},
      {"not found", "missing", "v1.0.0", "beta", "unavailable", "beta",
       kUnavailable + "manifest request failed: status 404"},
      {"another channel's manifest", "mismatch", "v1.0.0", "alpha", "unavailable", "alpha",
       kUnavailable + "manifest channel mismatch: requested alpha got beta"},
      {"no entry for this platform", "platform", "v1.0.0", "beta", "unavailable", "beta",
       kUnavailable + "manifest does not provide platform " + testing::thisPlatformKey()},
      {"plain http package", "plain", "v1.0.0", "beta", "unavailable", "beta",
       kUnavailable + "update url must use https"},
      {"a dev build and a pre-release", "prerelease", "dev", "beta", "available", "beta", kAvailable},
      {"a dev build and a release", "release", "DEV", "beta", "available", "beta", kAvailable},
      {"broken manifest", "broken", "v1.0.0", "beta", "unavailable", "beta",
       kUnavailable + "decode manifest: unexpected end of JSON input"},
      {"unsupported channel", "available", "v1.0.0", "nightly", "unavailable", "",
       "Choose a supported update channel."},
      {"a redirect followed to the manifest", "../moved", "v1.0.0", "beta", "available", "beta", kAvailable},
      {"dev with a feed of its own is checked", "available", "v1.0.0", "dev", "unavailable", "dev",
       kUnavailable + "manifest request failed: status 404"},
  };
  for (const Case& c : cases) {
    auto svc = service(c.feed, c.installed);
    UpdateCheckResult r = svc->CheckUpdateStatus(c.channel);
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(r.Message, c.message) << c.name;
    EXPECT_EQ(r.Channel, c.wantChannel) << c.name;
    // The update payload is present exactly when the status is "available".
    EXPECT_EQ(r.Update.has_value(), c.status == "available") << c.name;
  }
}

TEST_F(UpdateFeed, AnAvailableUpdateAsTheFrontEndReadsIt) {
  ManifestSpec m = releaseOf("v3.0.0");
  m.extra = R"("force":true,"notes":"n <b>","min_supported_version":"v0.9","pub_date":"2026-05-01T10:00:00+02:00",)";
  serve("/feeds/forced/beta/update.json", manifestJSON(m));
  auto svc = service("forced", "1.0");
  const std::string want = R"({"status":"available","channel":"beta","message":"An update is available.",)"
                           R"("update":{"current_version":"1.0","version":"v3.0.0","channel":"beta",)"
                           R"("pub_date":"2026-05-01T10:00:00+02:00","notes":"n \u003cb\u003e",)"
                           R"("min_supported_version":"v0.9","force":true,"required":true,"required_reason":"force",)"
                           R"("platform_key":")" + testing::thisPlatformKey() +
                           R"(","url":")" + kPackageURL + R"(","sha256":")" + kSHA + R"(","size":10}})";
  EXPECT_EQ(json::to_json(json::to_value(svc->CheckUpdateStatus("beta"))).value_or(""), want);
  // With the installed version equal to the feed's and a blank channel, the answer names the
  // configured beta. The update member is left out entirely.
  auto current = service("forced", "v3.0.0");
  EXPECT_EQ(json::to_json(json::to_value(current->CheckUpdateStatus(""))).value_or(""),
            R"({"status":"up_to_date","channel":"beta","message":"You are on the latest version."})");
}

// Cache rule: a success is reused for 30 s and a failure for 10 s. The entry is keyed by the
// channel after trimming and lower-casing, so "beta", " BETA " and "" (the configured beta) share
// one entry.
TEST_F(UpdateFeed, TheCacheKeepsSuccessFor30SecondsAndFailureFor10) {
  serve("/feeds/cached/beta/update.json", manifestJSON(releaseOf("v2.0.0")));
  auto svc = service("cached");
  std::size_t fetches = 0;
  // The feed's requests for this test's feed, once the log holds `n` of them.
  auto expectFetches = [&](std::size_t n, const char* when) {
    // Counts only requests under this test's feed folder, so other requests in the shared server's
    // log are ignored.
    auto count = [] {
      std::size_t c = 0;
      for (const auto& r : nginx_->log()) c += r.uri.starts_with("/feeds/cached/") ? 1 : 0;
      return c;
    };
    // Polls for up to 1000 × 10 ms = 10 s for the log to reach `n`. When the count already reaches
    // `n`, the loop exits at once.
    for (int i = 0; i < 1000 && count() < n; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count(), n) << when;
  };
  EXPECT_EQ(svc->CheckUpdateStatus("beta").Status, "available");
  expectFetches(++fetches, "first question");
  // 29 s is still inside the 30 s window, so the answer comes from the cache.
  clock_.advance(29s);
  EXPECT_EQ(svc->CheckUpdateStatus(" BETA ").Status, "available");
  expectFetches(fetches, "within 30 s");
  // 29 + 1 = 30 s, and the success entry has expired, so the next question fetches again.
  clock_.advance(1s);
  EXPECT_EQ(svc->CheckUpdateStatus("").Status, "available");
  expectFetches(++fetches, "after 30 s");

  // Another channel has an entry of its own; its failure is kept for 10 s.
  EXPECT_EQ(svc->CheckUpdateStatus("alpha").Status, "unavailable");
  expectFetches(++fetches, "first failure");
  clock_.advance(9s);
  EXPECT_EQ(svc->CheckUpdateStatus("alpha").Status, "unavailable");
  expectFetches(fetches, "within 10 s");
  // The alpha manifest is served while the failure is still cached. It becomes visible only once
  // the 10 s (9 + 1) have passed.
  serve("/feeds/cached/alpha/update.json", manifestJSON(releaseOf("v2.0.0", "alpha")));
  clock_.advance(1s);
  EXPECT_EQ(svc->CheckUpdateStatus("alpha").Status, "available");
  expectFetches(++fetches, "after 10 s");

  // Unsupported channels and direct checks never touch the cache.
  EXPECT_EQ(svc->CheckUpdateStatus("nightly").Status, "unavailable");
  expectFetches(fetches, "unsupported channel");
  // CheckForUpdate fetches even though the beta entry is fresh, showing that direct checks bypass
  // the cache.
  auto direct = svc->CheckForUpdate("beta");
  ASSERT_FALSE(direct.err);
  EXPECT_TRUE(direct.value.has_value());
  expectFetches(++fetches, "a direct check");
}

TEST_F(UpdateFeed, DevelopmentBuildsOfTheBuiltInFeedAreNeverChecked) {
  // An empty base makes the service use the build's built-in feed, as baseURL() shows.
  UpdaterSettings s = testing::feedSettings(nginx_->ca_file(), "", cache_, &clock_);
  s.channel = "dev";
  std::shared_ptr<UpdaterService> svc;
  ASSERT_FALSE(NewUpdaterService(std::move(s), &svc));
  EXPECT_EQ(svc->baseURL(), testing::testBuild().builtInFeedURL);
  // Asked twice, the answer is the same "disabled" status. The unsupported-channel wording is not
  // used, because dev is a supported channel.
  for (int i = 0; i < 2; ++i) {
    UpdateCheckResult r = svc->CheckUpdateStatus("");
    EXPECT_EQ(r.Status, "disabled");
    EXPECT_EQ(r.Channel, "dev");
    EXPECT_EQ(r.Message,
              "Development builds are updated locally. Select alpha, beta or stable to check published releases.");
  }
  // A direct check returns neither an error nor an update, and a download therefore reports that
  // there is nothing to fetch.
  auto direct = svc->CheckForUpdate("dev");
  EXPECT_FALSE(direct.err);
  EXPECT_FALSE(direct.value.has_value());
  EXPECT_EQ(svc->DownloadUpdate("dev").err.message(), "no update available");
}

TEST_F(UpdateFeed, SignedFeeds) {
  const std::string expiry = R"("key_id":"test","expires_at":"2026-06-30T00:00:00Z",)";
  ManifestSpec m = releaseOf("v2.0.0");
  m.extra = expiry;
  serve("/feeds/unsigned/beta/update.json", manifestJSON(releaseOf("v2.0.0")));
  // The signed body holds a "manifest_signature" member that covers the original manifest.
  const std::string signedOriginal = testing::signedBody(manifestJSON(m));
  serve("/feeds/signed/beta/update.json", signedOriginal);
  // The same signature over a manifest changed after signing.
  ManifestSpec forged = m;
  forged.version = "v9.0.0";
  const std::string forgedJSON = manifestJSON(forged);
  // Takes the text from the signature member to the end of the signed body. It is appended to the
  // forged JSON in place of its closing brace, so a valid signature sits over changed content.
  const std::string sig = signedOriginal.substr(signedOriginal.find("\"manifest_signature\""));
  serve("/feeds/forged/beta/update.json", forgedJSON.substr(0, forgedJSON.size() - 1) + "," + sig);

  auto check = [&](const std::string& feed, bool requireSigned, TrustedKeys keys) {
    return service(feed, "v1.0.0", requireSigned, std::move(keys))->CheckForUpdate("beta");
  };
  // Signed and required, with the test keys trusted: the check succeeds and marks the signature as
  // verified.
  auto ok = check("signed", true, testing::testKeys());
  ASSERT_FALSE(ok.err) << ok.err.message();
  ASSERT_TRUE(ok.value);
  EXPECT_TRUE(ok.value->SignatureVerified);
  EXPECT_EQ(check("unsigned", true, testing::testKeys()).err.message(), "signed update manifest is required");
  // When signing is not required, an unsigned manifest is accepted but not marked as verified.
  auto unsignedAllowed = check("unsigned", false, {});
  ASSERT_TRUE(unsignedAllowed.value);
  EXPECT_FALSE(unsignedAllowed.value->SignatureVerified);
  // A signature is checked whenever there is one, required or not.
  EXPECT_EQ(check("signed", false, {}).err.message(), "update manifest uses an untrusted signing key");
  // The key is trusted, but the content no longer matches the signature.
  EXPECT_EQ(check("forged", false, testing::testKeys()).err.message(),
            "update manifest signature verification failed");
  // The status answer wraps the same error after the "Update checks are unavailable: " prefix.
  EXPECT_EQ(service("unsigned", "v1.0.0", true, {})->CheckUpdateStatus("beta").Message,
            "Update checks are unavailable: signed update manifest is required");
}

// BuildManifestURL trims the base and channel, drops trailing slashes, lower-cases the scheme,
// resolves dot segments and keeps a query after the appended "<channel>/update.json". On error the
// output stays empty. A blank base is reported as not https.
TEST(ManifestURL, FromTheBase) {
  struct Case {
    std::string base;
    std::string channel;
    std::string want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"https://feed.example/desktop", "beta", "https://feed.example/desktop/beta/update.json", ""},
      {" https://feed.example/desktop/// ", " Stable", "https://feed.example/desktop/stable/update.json", ""},
      {"https://feed.example", "alpha", "https://feed.example/alpha/update.json", ""},
      {"HTTPS://feed.example:8443/a/./b/../c", "dev", "https://feed.example:8443/a/c/dev/update.json", ""},
      {"https://feed.example/x?k=v", "beta", "https://feed.example/x/beta/update.json?k=v", ""},
      {"  ", "beta", "", "update base url must use https"},
      {"http://feed.example/desktop", "beta", "", "update base url must use https"},
      {"https://feed.example", "nightly", "", "unsupported channel \"nightly\""},
      {"https://feed.example", " ", "", "channel is required"},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(BuildManifestURL(c.base, c.channel, &got).message(), c.err) << c.base;
    EXPECT_EQ(got, c.want) << c.base;
  }
  // A checker given no base checks the build's built-in feed.
  std::unique_ptr<Checker> checker;
  // A blank base given to NewChecker falls back to the build's built-in feed.
  ASSERT_FALSE(NewChecker(testing::testBuild(), "  ", nullptr, std::nullopt, &checker));
  EXPECT_EQ(checker->baseURL(), testing::testBuild().builtInFeedURL);

  std::shared_ptr<UpdaterService> svc;
  UpdaterSettings s;
  s.build = testing::testBuild();
  // An http base is accepted when the service is built. The https error appears only when a check
  // runs.
  s.baseURL = "http://feed.example";
  ASSERT_FALSE(NewUpdaterService(std::move(s), &svc));
  EXPECT_EQ(svc->CheckForUpdate("beta").err.message(), "update base url must use https");
  EXPECT_EQ(svc->CheckUpdateStatus("").Message, "Update checks are unavailable: update base url must use https");
}

// Blank text gives "empty" and unparsable text gives the "invalid update url: " prefix. Any scheme
// other than https, or none, is refused, as is a URL without a host. An upper-case scheme is
// accepted.
TEST(UpdateURL, Validation) {
  EXPECT_EQ(validateHTTPSURL(" ").message(), "update url is empty");
  EXPECT_TRUE(validateHTTPSURL("https://a b/%zz").message().starts_with("invalid update url: "));
  EXPECT_EQ(validateHTTPSURL("ftp://x/y").message(), "update url must use https");
  EXPECT_EQ(validateHTTPSURL("/relative").message(), "update url must use https");
  EXPECT_EQ(validateHTTPSURL("https:///path").message(), "update url missing host");
  EXPECT_FALSE(validateHTTPSURL("HTTPS://x/y"));
}

}  // namespace
}  // namespace tv::updater
