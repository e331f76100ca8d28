// Update checks and downloads racing each other, and a quit during a download.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/encoding/crypto.h"
#include "internal/json/record.h"
#include "internal/json/write.h"
#include "internal/updater/test_signer.h"
#include "internal/updater/tests/update_fixture.h"
#include "tests/support/https_server.h"
#include "tests/support/nginx_server.h"

namespace tv::updater {
namespace {

using namespace std::chrono_literals;
using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;

// Settings over the "/feed" folder of a scripted https server, trusting that server's CA.
UpdaterSettings scriptedSettings(const HttpsServer& server, const testing::TempFolder& cache, Clock* clock) {
  return testing::feedSettings(server.ca_file(), server.url("/feed"), cache, clock);
}

// The package URL points back at the same server, and its hash and size are those of `package`, so
// downloading it verifies.
std::string manifestFor(const HttpsServer& server, const std::string& package) {
  testing::ManifestSpec m;
  m.url = server.url("/pkg/setup.AppImage");
  m.sha256 = encoding::sha256_hex(package);
  m.size = static_cast<std::int64_t>(package.size());
  return testing::manifestJSON(m);
}

// Two status questions for one channel, the second spelled with a leading space, are expected to
// share a single fetch. Each answer still owns its own update object.
TEST(UpdateRaces, TwoStatusQuestionsShareOneFetch) {
  HttpsServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string manifest = manifestFor(server, "package");
  server.set_handler([&](const tv::testing::RecordedRequest&) {
    // Holding the reply keeps the first fetch in flight while the second question arrives.
    released.wait();  // the first reply is held while the second question is asked
    ScriptedResponse r;
    r.body = manifest;
    return r;
  });
  testing::TempFolder cache;
  FakeClock clock;
  std::shared_ptr<UpdaterService> svc;
  ASSERT_FALSE(NewUpdaterService(scriptedSettings(server, cache, &clock), &svc));

  auto first = std::async(std::launch::async, [&] { return svc->CheckUpdateStatus("beta"); });
  // Waits until the first request has reached the server, so the second question cannot start a
  // fetch of its own first.
  ASSERT_TRUE(server.wait_for_requests(1));
  auto second = std::async(std::launch::async, [&] { return svc->CheckUpdateStatus(" beta"); });
  release.set_value();
  const UpdateCheckResult a = first.get();
  const UpdateCheckResult b = second.get();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(a.Status, "available");
  EXPECT_EQ(json::to_json(json::to_value(a)), json::to_json(json::to_value(b)));
  ASSERT_TRUE(a.Update && b.Update);
  // Different addresses show the two results do not share one UpdateInfo.
  EXPECT_NE(&*a.Update, &*b.Update);
}

// Two simultaneous downloads of one version are expected to get distinct download ids, both
// complete, and leave only the verified package in the version folder.
TEST(UpdateRaces, TwoDownloadsOfOneVersionBothLandCorrect) {
  tv::testing::NginxServer nginx;
  std::string package(8 * 1024 * 1024, '\0');
  // Varying bytes mean misplaced data would change the SHA-256.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i % 253);
  nginx.put_file("/pkg/setup.AppImage", package);
  testing::TempFolder cache;
  Downloader downloader(testing::updateClient(nginx.ca_file()), cache.cacheFolder());
  UpdateInfo u;
  u.Version = "v2.0.0";
  u.URL = nginx.url("/pkg/setup.AppImage");
  u.SHA256 = encoding::sha256_hex(package);
  u.Size = static_cast<std::int64_t>(package.size());

  std::vector<std::future<OrError<DownloadedUpdate>>> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return downloader.DownloadUpdate(Context(), &u); }));
  }
  std::vector<std::string> ids;
  for (auto& run : runs) {
    auto got = run.get();
    ASSERT_FALSE(got.err) << got.err.message();
    ids.push_back(got.value.DownloadID);
    EXPECT_EQ(downloader.GetDownloadProgress(got.value.DownloadID).value.Status, "completed");
  }
  EXPECT_NE(ids[0], ids[1]);
  // The version folder is named without the leading "v".
  const std::string folder = cache.path() + "/updates/2.0.0";
  // An error that is false means the file matches the hash.
  EXPECT_FALSE(VerifySHA256File(folder + "/setup.AppImage", u.SHA256));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename().string());
  // Only the final file remains; no partial files are left behind.
  EXPECT_EQ(files, std::vector<std::string>{"setup.AppImage"});
}

// The server sends the first 1000 bytes of the package, then holds the response open. Shutdown
// must end the download with an error, remove the partial file and make later calls fail at once.
TEST(UpdateRaces, QuittingEndsADownloadUnderWay) {
  HttpsServer server;
  const std::string package(1024 * 1024, 'p');
  const std::string manifest = manifestFor(server, package);
  auto feed = std::make_shared<tv::testing::EventFeed>();
  server.set_handler([&](const tv::testing::RecordedRequest& r) {
    ScriptedResponse out;
    if (r.path == "/feed/beta/update.json") {
      out.body = manifest;
      return out;
    }
    out.chunks = {package.substr(0, 1000)};  // then nothing more arrives
    out.feed = feed;
    return out;
  });
  testing::TempFolder cache;
  FakeClock clock;
  std::shared_ptr<UpdaterService> svc;
  ASSERT_FALSE(NewUpdaterService(scriptedSettings(server, cache, &clock), &svc));
  // A blank channel means the configured beta. The manifest and the package make two requests.
  auto download = std::async(std::launch::async, [&] { return svc->DownloadUpdate(""); });
  // After two requests, the package download is under way when Shutdown is called.
  ASSERT_TRUE(server.wait_for_requests(2));
  svc->Shutdown();
  auto got = download.get();
  EXPECT_TRUE(got.err);
  // The response is finished only after the download has returned, so it was Shutdown that ended
  // it.
  feed->finish();
  EXPECT_EQ(std::filesystem::exists(cache.path() + "/updates/2.0.0"), true);
  EXPECT_TRUE(std::filesystem::is_empty(cache.path() + "/updates/2.0.0")) << "the partial file is removed";
  // Later calls end at once as well.
  EXPECT_TRUE(svc->CheckForUpdate("beta").err);
}

// Two hand-overs asked for at once (two clicks, two windows) start one shim:
// the second is refused while the first is still starting it.
TEST(UpdateRaces, TwoAppliesAtOnceStartOneShim) {
  // The manifest is signed with the test key. The service runs as root with its own startProcess,
  // so the apply ends at the injected callback.
  HttpsServer server;
  const std::string package(64 * 1024, 'd');
  testing::ManifestSpec m;
  m.url = server.url("/pkg/tromvale_2.0.0_amd64.deb");
  m.sha256 = encoding::sha256_hex(package);
  m.size = static_cast<std::int64_t>(package.size());
  m.extra = R"("key_id":"test","expires_at":"2100-01-01T00:00:00Z",)";
  const std::string manifest = testing::signedBody(testing::manifestJSON(m));
  server.set_handler([&](const tv::testing::RecordedRequest& r) {
    ScriptedResponse out;
    out.body = r.path == "/feed/beta/update.json" ? manifest : package;
    return out;
  });
  testing::TempFolder cache, program;
  // Files with the executable's name and the shim's name, side by side in one folder.
  std::ofstream(program.path() + "/tromvale") << "program";
  std::ofstream(program.path() + "/update-shim") << "shim";

  std::promise<void> secondDone;
  std::atomic<int> starts{0};
  UpdaterSettings s = scriptedSettings(server, cache, nullptr);
  s.trustedKeys = testing::testKeys();
  s.executable = program.path() + "/tromvale";
  s.runsAsRoot = true;
  // Counts starts and blocks the first until the second apply has answered. The first apply is
  // therefore still starting the shim when the second is asked.
  s.startProcess = [&, done = secondDone.get_future().share()](const std::vector<std::string>&) {
    ++starts;
    done.wait();  // the first start is held until the second apply has answered
    return Error();
  };
  s.quit = [] {};
  std::shared_ptr<UpdaterService> svc;
  ASSERT_FALSE(NewUpdaterService(std::move(s), &svc));
  auto d = svc->DownloadUpdate("beta");
  ASSERT_FALSE(d.err) << d.err.message();

  auto first = std::async(std::launch::async, [&] { return svc->ApplyDownloadedUpdate(d.value.DownloadID); });
  while (starts.load() == 0) std::this_thread::sleep_for(1ms);
  Error second = svc->ApplyDownloadedUpdate(d.value.DownloadID);
  secondDone.set_value();
  EXPECT_FALSE(first.get());
  EXPECT_EQ(second.message(), "an update is already being applied");
  EXPECT_EQ(starts.load(), 1);
}

}  // namespace
}  // namespace tv::updater
