#pragma once
// An App signed in against a loopback WSS server (the test CA made at test
// time), on a running headless desktop, for the tests of the realtime
// senders, the channel chat operations and the session teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/tests/loopback_clients.h"
#include "internal/encoding/base64.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace tv::app::testing {

using namespace std::chrono_literals;
using platform::HeadlessDesktop;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

// A token the session accepts as valid: a JSON Web Token whose "exp" lies in
// 2100 (its signature is never checked by the client).
inline std::string validJWT(std::string_view subject) {
  const std::string header = encoding::base64_raw_url_encode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string claims =
      encoding::base64_raw_url_encode(std::string(R"({"exp":4102444800,"sub":")") + std::string(subject) + "\"}");
  return header + "." + claims + ".c2ln";
}

inline json::Value parseJSON(std::string_view s) {
  json::Value v;
  EXPECT_FALSE(json::decode(s, v)) << s;
  return v;
}

inline std::string typeOf(const json::Value& v) {
  auto t = v["type"].as_string();
  return t ? std::string(*t) : std::string();
}

struct OutboundOptions {
  Clock* clock = nullptr;  // the real clock when null
  WssServer::Options server{};
  // Long enough for a dial on a loaded machine; a wait ends as soon as a
  // connection is there. Tests that expect none shorten it.
  std::chrono::milliseconds connectionWait{5000};
  // The chat-service base; the realtime server's own address when empty.
  std::string chatBaseURL{};
};

class OutboundApp {
 public:
  explicit OutboundApp(OutboundOptions o = {}) : server(o.server) {
    App::Options opts;
    opts.clock = o.clock;
    opts.credentials = std::make_shared<platform::MemoryCredentialStore>();
    opts.online.realtimeURL = server.url("/online/ws");
    // The derived candidate is the same URL, so only the loopback server is
    // ever dialed.
    opts.online.chatBaseURL =
        o.chatBaseURL.empty() ? "https://127.0.0.1:" + std::to_string(server.port()) : o.chatBaseURL;
    opts.online.dial.extra_ca_file = tv::testing::default_pki().ca_cert_path;
    opts.online.dial.proxy_env = net::ProxyEnvironment{};
    // A busy machine (a sanitizer build among many test programs) takes
    // seconds for a TLS handshake; no test here waits for one to time out.
    opts.online.timings.handshakeTimeout = 30s;
    opts.online.timings.connectionWait = o.connectionWait;
    opts.online.timings.connectionPoll = 10ms;
    useLoopbackClients(opts, tv::testing::default_pki().ca_cert_path);
    app = App::NewApp(std::move(opts));
    app->setDesktop(&desktop);
    registerAppOperations(*app, desktop.bindings());
    EXPECT_FALSE(desktop.bindings().seal());
    EXPECT_TRUE(desktop.start());
  }
  ~OutboundApp() {
    app.reset();
    desktop.stop();
  }

  // Installs a session without opening the socket.
  void signInOnly(std::uint64_t userID = 7) {
    auth::User u;
    u.ID = userID;
    ASSERT_FALSE(app->session().setAuthenticatedSession(validJWT("u"), validJWT("r"), &u).err);
  }

  // Installs a session and waits until the socket is authenticated (the
  // server holds the authentication frame).
  void signIn(std::uint64_t userID = 7) {
    signInOnly(userID);
    app->onlineRealtime().startOnlineWSConnect("test_sign_in");
    ASSERT_TRUE(server.wait_upgrades(++upgrades)) << "no upgrade";
    ASSERT_TRUE(server.wait_frames([](const auto& f) { return !f.empty(); })) << "no authentication frame";
    ASSERT_TRUE(waitFor([&] { return app->onlineRealtime().getOnlineWS() != nullptr; })) << "no connection installed";
  }

  // The decoded text frames of the latest server session, the
  // authentication frame left out.
  std::vector<json::Value> sent(int session = -1) const {
    std::vector<json::Value> out;
    for (const auto& f : server.frames(session)) {
      if (f.kind != WsFrameKind::text) continue;
      json::Value v = parseJSON(f.data);
      if (typeOf(v) == "auth") continue;
      out.push_back(std::move(v));
    }
    return out;
  }
  std::vector<json::Value> sentOfType(std::string_view type, int session = -1) const {
    std::vector<json::Value> out;
    for (auto& v : sent(session))
      if (typeOf(v) == type) out.push_back(v);
    return out;
  }
  bool waitSent(std::size_t n, int session = -1) const {
    return server.wait_frames(
        [n](const auto& frames) {
          return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const WsFrameRecord& f) {
                   return f.kind == WsFrameKind::text;
                 })) >= n + 1;  // the authentication frame first
        },
        5s, session);
  }

  std::vector<HeadlessDesktop::Event> events() {
    EXPECT_TRUE(desktop.sync());
    return desktop.delivered();
  }
  std::vector<HeadlessDesktop::Event> eventsNamed(std::string_view name) {
    std::vector<HeadlessDesktop::Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  // A bound call by name with JSON argument texts; the result's JSON text.
  platform::CallResult call(std::string_view op, platform::CallArgs args = {}) {
    return desktop.call("App." + std::string(op), std::move(args));
  }

  template <class Pred>
  static bool waitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }

  WssServer server;
  std::size_t upgrades = 0;  // upgrades the test expects so far
  HeadlessDesktop desktop;
  std::unique_ptr<App> app;
};

inline std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

inline int countLines(const text::LogCapture& log, std::string_view needle) {
  auto lines = log.lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

}  // namespace tv::app::testing
