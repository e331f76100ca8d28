#pragma once
// A signed-in App against a loopback account service: the shared-client
// shape (identity transport, trusted-device jar, refresh-and-replay) over a
// scripted HTTPS server, an in-memory credential store and a headless
// desktop that records the events.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/http/desktop_http.h"
#include "internal/encoding/base64.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace tv::app::testsupport {

using platform::HeadlessDesktop;
using platform::MemoryCredentialStore;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

inline constexpr std::string_view kSvc = "TromvaleMeetings";

// An unsigned token with the given claims; the client never checks signatures.
inline std::string jwt(const json::Value& claims) {
  std::string payload;
  EXPECT_FALSE(json::encode(claims, payload));
  return encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
         encoding::base64_raw_url_encode(payload) + ".c2ln";
}

// A token that expires `in` from the clock's now (negative: already expired).
inline std::string tokenFor(Clock& clock, std::string_view subject, std::chrono::seconds in) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch() + in).count();
  return jwt(json::Value::record({{"sub", subject}, {"exp", static_cast<std::int64_t>(exp)}}));
}

inline ScriptedResponse jsonAnswer(int status, std::string body, tv::testing::HeaderList extra = {}) {
  ScriptedResponse r;
  r.status = status;
  r.headers = std::move(extra);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

struct SessionFixture {
  FakeClock clock;
  HttpsServer server;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<MemoryCredentialStore> deviceStore = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<DesktopCookieJar> jar;
  std::shared_ptr<net::Client> api;
  std::unique_ptr<App> app;
  HeadlessDesktop desktop;

  // `adjust` changes App's options before App is made (another service's
  // URL, for one).
  explicit SessionFixture(const std::function<void(App::Options&)>& adjust = {}) {
    net::TransportOptions o;
    o.extra_ca_file = server.ca_file();
    o.proxy_from_environment = false;
    EXPECT_FALSE(newTrustedDeviceJar(server.url(""), std::make_shared<trustedDeviceKeyring>(deviceStore), jar));
    api = newDesktopHTTPClient(jar, kSharedAPITimeout, kSharedAPIHeaderTimeout, o);
    App::Options ao;
    ao.clock = &clock;
    ao.credentials = store;
    ao.authServiceURL = base();
    ao.baseAPIURL = base() + "/api";
    ao.apiClient = api;
    ao.uploadClient = newDesktopHTTPClient(jar, kSharedUploadTimeout, kSharedUploadHeaderTimeout, o);
    // Sign-ins ask for the realtime socket: it is refused at once here.
    ao.online.realtimeURL = "wss://127.0.0.1:1/online/ws";
    ao.online.chatBaseURL = "https://127.0.0.1:1";
    if (adjust) adjust(ao);
    app = App::NewApp(std::move(ao));
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
  }
  // As the program ends: App's tasks (a provider exchange still emitting its
  // outcome) are joined before the desktop they wake goes.
  ~SessionFixture() {
    app->shutdown();
    app->setDesktop(nullptr);
    desktop.stop();
  }

  std::string base() const {
    std::string u = server.url("");
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
  }
  std::string token(std::string_view subject, std::chrono::seconds in = std::chrono::hours(1)) {
    return tokenFor(clock, subject, in);
  }
  std::vector<HeadlessDesktop::Event> events() {
    EXPECT_TRUE(desktop.sync());
    return desktop.delivered();
  }
  int count(std::string_view name) {
    auto ev = events();
    return static_cast<int>(std::count_if(ev.begin(), ev.end(), [&](const auto& e) { return e.name == name; }));
  }
  std::size_t requestsTo(std::string_view path) const {
    auto reqs = server.requests();
    return static_cast<std::size_t>(
        std::count_if(reqs.begin(), reqs.end(), [&](const RecordedRequest& r) { return r.path == path; }));
  }
  std::optional<std::string> stored(std::string_view key) { return store->peek(kSvc, key); }
};

}  // namespace tv::app::testsupport
