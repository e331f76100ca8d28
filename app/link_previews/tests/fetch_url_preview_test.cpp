// FetchURLPreview called by name on App, with the guarded client App was
// given, against the loopback HTTPS fixture under made-up public names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/app.h"
#include "app/app_bindings.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/net/dial.h"
#include "internal/outbound/guarded_clients.h"
#include "platform/bindings.h"
#include "platform/call_lanes.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using net::HostOverrides;
using net::IpAddress;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// A made-up public name, the only one the fixture's certificate covers.
constexpr const char* kSite = "preview.fixture-site.com";

const tv::testing::TestPki& sitePki() {
  // Built once on first use and kept for the whole test run.
  static const auto pki = tv::testing::make_pki({.dns_names = {kSite}, .ip_addresses = {}});
  return pki;
}

// An App built and started as the program starts one: a fake clock, in-memory credentials, and a
// preview client that also trusts the fixture's CA, with its operations registered in `bindings`.
struct PreviewApp {
  FakeClock clock;
  tv::testing::HttpsServer server{{.pki = &sitePki()}};
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  PreviewApp() {
    // The name resolves to a TEST-NET address, and connections to that address are sent on to
    // loopback, where the fixture listens.
    HostOverrides::global().set(kSite, {*IpAddress::parse("198.51.100.7")});
    HostOverrides::global().redirect(*IpAddress::parse("198.51.100.7"), *IpAddress::parse("127.0.0.1"));
    App::Options o;
    o.clock = &clock;
    o.credentials = std::make_shared<platform::MemoryCredentialStore>();
    o.urlPreviewClient = outbound::newURLPreviewHTTPClient({.extra_ca_file = server.ca_file()});
    app = App::NewApp(std::move(o));
    app->startup(Context());
    registerAppOperations(*app, bindings);
    EXPECT_FALSE(bindings.seal());
  }
  // Clears the global overrides so later tests start without them.
  ~PreviewApp() {
    app->shutdown();
    HostOverrides::global().clear();
  }

  // Calls the operation by its registered name, as the bindings layer does, with the URL written
  // as one JSON string argument, then decodes its JSON result.
  json::Value call(std::string_view url) {
    const auto* entry = bindings.find_name("App.FetchURLPreview");
    EXPECT_NE(entry, nullptr);
    if (!entry) return {};
    auto r = entry->op({"\"" + std::string(url) + "\""});
    EXPECT_TRUE(r.ok) << r.value;
    json::Value v;
    EXPECT_FALSE(json::decode(r.value, v)) << r.value;
    return v;
  }
};

// A field's string, or "<absent>" where the key is missing or not a string, so a missing field is
// told apart from an empty one.
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m && m->as_string() ? std::string(*m->as_string()) : "<absent>";
}

TEST(FetchURLPreviewOperation, RichPreviewWithItsPictureInlined) {
  PreviewApp a;
  a.server.set_handler([](const RecordedRequest& r) {
    ScriptedResponse s;
    if (r.path == "/logo.png") {
      s.headers = {{"Content-Type", "image/png"}};
      s.body = "\x89PNG-bytes";
    } else {
      s.headers = {{"Content-Type", "text/html"}};
      s.body = R"(<meta property="og:title" content="Release notes"><meta property="og:description" content="All of it">
                  <meta property="og:image" content="/logo.png"><meta property="og:site_name" content="Fixture">)";
    }
    return s;
  });
  // The query and fragment are kept in the preview's url exactly as given.
  const std::string page = a.server.url_for_host(kSite, "/notes?v=2#top");
  json::Value v = a.call(page);
  EXPECT_EQ(text(v, "url"), page);
  EXPECT_EQ(text(v, "title"), "Release notes");
  EXPECT_EQ(text(v, "description"), "All of it");
  EXPECT_EQ(text(v, "site_name"), "Fixture");
  // The relative "/logo.png" is fetched from the same fixture and inlined as a data URL.
  EXPECT_EQ(text(v, "image"), encoding::make_data_url("image/png", "\x89PNG-bytes"));
  EXPECT_EQ(text(v, "error"), "<absent>");

  // A loopback address written in the URL is refused without a request: the count stays at two,
  // the page and its picture.
  json::Value refused = a.call("http://127.0.0.1:" + std::to_string(a.server.port()) + "/");
  EXPECT_EQ(text(refused, "error"), "blocked private address");
  EXPECT_EQ(text(refused, "title"), "");
  EXPECT_EQ(a.server.request_count(), 2u);
}

// A resolver that never answers does not hold the program's quit.
TEST(FetchURLPreviewOperation, StalledLookupEndsAtShutdown) {
  PreviewApp a;
  HostOverrides::global().stall("stuck.fixture-site.com");
  json::Value got;
  std::thread caller([&] { got = a.call("https://stuck.fixture-site.com/"); });
  while (HostOverrides::global().lookups("stuck.fixture-site.com") == 0) std::this_thread::sleep_for(5ms);
  const auto started = std::chrono::steady_clock::now();
  a.app->shutdown();
  caller.join();
  // Only the shutdown can end the call this soon, and the preview reports it as a failed
  // resolution.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(text(got, "error"), "host resolution failed");
}

// Previews run on a lane of their own: more stalled previews than the
// shared lane has room for leave a call on that lane free to run at once.
// (A stalled lookup ends after its 10 s bound; the call on the shared lane
// runs long before any preview answers.)
TEST(FetchURLPreviewOperation, StalledPreviewsHoldOnlyTheirOwnLane) {
  PreviewApp a;
  HostOverrides::global().stall("stuck.fixture-site.com");
  const auto* preview = a.bindings.find_name("App.FetchURLPreview");
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->lane, "link-preview");

  const platform::LaneLimits limits;
  platform::CallLanes lanes(limits);
  std::atomic<int> answered{0};
  // Eight more stalled previews than the shared lane's limit, all submitted to the preview lane.
  for (std::size_t k = 0; k < limits.shared + 8; ++k) {
    lanes.submit(preview->lane, [&answered, preview, k] {
      preview->op({"\"https://stuck.fixture-site.com/" + std::to_string(k) + "\""});
      ++answered;
    });
  }
  // Waits until as many lookups as one service's limit have begun, so the preview lane is full.
  while (HostOverrides::global().lookups("stuck.fixture-site.com") < static_cast<int>(limits.per_service)) {
    std::this_thread::sleep_for(5ms);
  }
  std::promise<int> ran;
  lanes.submit(platform::kSharedLane, [&] { ran.set_value(answered.load()); });
  // The job on the shared lane runs while every preview is still stalled, so it sees no answers.
  EXPECT_EQ(ran.get_future().get(), 0) << "the shared lane waited for previews";

  a.app->shutdown();  // quitting ends the stalled previews
  // Runs after the previews have ended, so the lanes have nothing left to wait for.
  lanes.shutdown();
}

}  // namespace
}  // namespace tv::app
