// What a hostile or broken update server can make of the program: bodies
// longer than announced or endless, bodies cut short, redirects that step
// down to plain http. Served by a scripted server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/encoding/crypto.h"
#include "internal/json/record.h"
#include "internal/json/write.h"
#include "internal/updater/tests/update_fixture.h"
#include "tests/support/https_server.h"

namespace tv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::testing::EventFeed;
using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;

// The list is unsorted. The error_code keeps a missing folder from throwing; the loop then sees no
// entries, so a folder that was never made reads as empty.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

class UpdateBounds : public ::testing::Test {
 protected:
  UpdateInfo info(const std::string& version) const {
    UpdateInfo u;
    u.Version = version;
    // Each version gets its own URL path, and its own folder through versionFolder(), so the cases
    // do not share files.
    u.URL = server_.url("/pkg/" + version + "/setup.deb");
    u.SHA256 = encoding::sha256_hex(package_);
    u.Size = static_cast<std::int64_t>(package_.size());
    return u;
  }
  fs::path versionFolder(const std::string& version) const {
    // substr(1) drops the leading "v", so "v1.0.3" maps to updates/1.0.3. Every version passed
    // here must start with one character to drop.
    return fs::path(cache_.path()) / "updates" / version.substr(1);
  }

  const std::string package_ = std::string(200 * 1024, 'p');
  HttpsServer server_;
  testing::TempFolder cache_;
  // downloader_ is declared after server_ and cache_, so both exist when its initializer reads
  // ca_file() and cacheFolder().
  Downloader downloader_{testing::updateClient(server_.ca_file()), cache_.cacheFolder()};
};

TEST_F(UpdateBounds, AFailedDownloadLeavesNoFile) {
  const std::string n = std::to_string(package_.size());
  // Never finished: a server that keeps sending.
  auto endless = std::make_shared<EventFeed>();
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string error;  // the whole text, or a prefix ending in ": "
    std::string sha = {};
  };
  ScriptedResponse longer;
  longer.body = package_ + "x";
  ScriptedResponse chunkedLonger;
  chunkedLonger.chunks = {package_.substr(0, 1000), package_.substr(1000), "extra bytes"};
  ScriptedResponse endlessBody;
  // Two full copies already exceed the manifest size, and the feed then keeps the body open. The
  // download therefore has to stop on the byte count, because the body never ends.
  endlessBody.chunks = {package_, package_};
  endlessBody.feed = endless;
  ScriptedResponse cut;
  cut.body = package_;
  // The connection closes halfway through the body. Only the failure and the empty folder are
  // checked, so the error text is left blank.
  cut.close_after = package_.size() / 2;
  ScriptedResponse exact;
  exact.body = package_;
  std::vector<Case> cases;
  // The server declares 204801 bytes against a manifest size of 204800, so the download is refused
  // on the declared length.
  cases.push_back({"a declared length above the manifest's size", longer,
                   "download too large: server declared " + std::to_string(package_.size() + 1) + " bytes, expected " + n});
  cases.push_back({"an undeclared body longer than the size", chunkedLonger, "download too large: more than " + n + " bytes"});
  cases.push_back({"an endless body", endlessBody, "download too large: more than " + n + " bytes"});
  cases.push_back({"a cut body", cut, ""});
  cases.push_back({"another package's digest", exact, "sha256 mismatch: ", std::string(64, 'a')});
  // i gives each case its own version, such as v1.0.0 and v1.0.1, and so its own folder.
  int i = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.response);
    UpdateInfo u = info("v1.0." + std::to_string(i++));
    if (!c.sha.empty()) u.SHA256 = c.sha;
    auto got = downloader_.DownloadUpdate(Context(), &u);
    ASSERT_TRUE(got.err);
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(got.err.message().rfind(c.error, 0), 0u) << got.err.message();
    } else if (!c.error.empty()) {
      EXPECT_EQ(got.err.message(), c.error);
    }
    // Whatever the failure, no partial artifact and no final file may be left in the version
    // folder.
    EXPECT_EQ(filesIn(versionFolder(u.Version)), std::vector<std::string>{});
  }
  // This ends the endless response only after every case has run.
  endless->finish();
}

// The failure is recorded under the download's identifier, which a caller
// can read only while the download runs.
TEST_F(UpdateBounds, AFailureIsRecordedWithItsText) {
  auto feed = std::make_shared<EventFeed>();
  ScriptedResponse held;
  // The server sends 1000 bytes and then waits on the feed, which keeps the download in progress.
  held.chunks = {package_.substr(0, 1000)};
  held.feed = feed;
  server_.enqueue(held);
  const UpdateInfo u = info("v3.0.0");
  auto download = std::async(std::launch::async, [&] { return downloader_.DownloadUpdate(Context(), &u); });
  std::vector<std::string> files;
  // This polls for up to 2000 × 5 ms, which is 10 s, until the temporary file shows the download
  // has started.
  for (int i = 0; i < 2000 && files.empty(); ++i) {
    std::this_thread::sleep_for(5ms);
    files = filesIn(versionFolder(u.Version));
  }
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].starts_with("artifact-")) << files[0];
  // The temporary name is "artifact-" (9 characters) followed by the 36-character download id.
  // This is the only way to learn the id before the call returns.
  const std::string id = files[0].substr(9, 36);
  // drop() cuts the connection, which makes the running download fail.
  feed->drop();
  auto got = download.get();
  ASSERT_TRUE(got.err);
  auto progress = downloader_.GetDownloadProgress(id);
  ASSERT_FALSE(progress.err);
  // The recorded error is the returned message with "copy artifact: " in front, and the byte
  // counts stay 0.
  EXPECT_EQ(json::to_json(json::to_value(progress.value)).value_or(""),
            R"({"download_id":")" + id + R"(","status":"failed","downloaded_bytes":0,"total_bytes":0,"percent":0,)"
            R"("done":true,"error":"copy artifact: )" + got.err.message() + R"("})");
  EXPECT_EQ(filesIn(versionFolder(u.Version)), std::vector<std::string>{});
}

class ManifestBounds : public ::testing::Test {
 protected:
  OrError<std::optional<UpdateInfo>> check() {
    // Each call builds a new service over the /feed URL with the fake clock, then checks the beta
    // channel.
    UpdaterSettings s = testing::feedSettings(server_.ca_file(), server_.url("/feed"), cache_, &clock_);
    std::shared_ptr<UpdaterService> svc;
    EXPECT_FALSE(NewUpdaterService(std::move(s), &svc));
    return svc->CheckForUpdate("beta");
  }
  std::string manifest() const {
    testing::ManifestSpec m;
    m.url = server_.url("/pkg/setup.deb");
    m.sha256 = std::string(64, 'a');
    m.size = 10;
    return testing::manifestJSON(m);
  }

  HttpsServer server_;
  testing::TempFolder cache_;
  FakeClock clock_;
};

TEST_F(ManifestBounds, ABodyAboveTheLimitIsRefusedUnread) {
  const std::string tooBig = "decode manifest: manifest is larger than 1048576 bytes";
  // Valid JSON padded past the limit, then a body that never ends.
  ScriptedResponse padded;
  padded.body = manifest();
  // Spaces inserted after the opening brace keep the JSON valid. The body becomes the limit plus
  // the manifest's own length.
  padded.body.insert(1, std::string(kManifestBodyLimit, ' '));
  server_.enqueue(padded);
  EXPECT_EQ(check().err.message(), tooBig);

  auto endless = std::make_shared<EventFeed>();
  ScriptedResponse r;
  // Two 600 KiB chunks pass the limit before any closing brace, and the feed keeps the body open.
  // The refusal therefore has to come from counting bytes.
  r.chunks = {"{\"version\":\"" + std::string(600 * 1024, '1'), std::string(600 * 1024, '1')};
  r.feed = endless;
  server_.enqueue(r);
  EXPECT_EQ(check().err.message(), tooBig);
  endless->finish();

  ScriptedResponse fits;
  fits.body = manifest();
  // This pads the body to exactly kManifestBodyLimit bytes, which must be accepted, so the limit
  // itself is allowed.
  fits.body.insert(1, std::string(kManifestBodyLimit - fits.body.size(), ' '));
  server_.enqueue(fits);
  auto found = check();
  ASSERT_FALSE(found.err) << found.err.message();
  EXPECT_TRUE(found.value.has_value());
}

TEST_F(ManifestBounds, ARedirectToPlainHttpIsNotFollowed) {
  HttpsServer plain({.tls = false});
  plain.set_handler([&](const tv::testing::RecordedRequest&) {
    ScriptedResponse r;
    r.body = manifest();
    return r;
  });
  auto redirect = [](const std::string& to) {
    ScriptedResponse r;
    r.status = 302;
    r.headers = {{"Location", to}};
    return r;
  };
  server_.enqueue(redirect(plain.url("/feed/beta/update.json")));
  auto got = check();
  ASSERT_TRUE(got.err);
  EXPECT_NE(got.err.message().find("update redirect leaves https"), std::string::npos) << got.err.message();
  // No request reaching the plain server shows that the redirect was refused before it was
  // followed.
  EXPECT_EQ(plain.request_count(), 0u);

  // One that stays on https is followed.
  server_.enqueue(redirect(server_.url("/feed/moved.json")));
  ScriptedResponse moved;
  moved.body = manifest();
  server_.enqueue(moved);
  got = check();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.value.has_value());
}

}  // namespace
}  // namespace tv::updater
