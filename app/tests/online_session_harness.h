#pragma once
// The realtime socket's test harness: a loopback WSS server's frames as
// texts, the App state the socket works on, the hooks it calls and a task
// group standing in for App's, with shortened timings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/core/task_group.h"
#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"
#include "tests/support/json_expect.h"

namespace tv::app::online_test {


using namespace std::chrono_literals;
using tv::testing::WsFrameKind;
using tv::testing::WsFrameRecord;
using tv::testing::WssServer;

inline std::vector<std::string> texts(const std::vector<WsFrameRecord>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.kind == WsFrameKind::text) out.push_back(f.data);
  }
  return out;
}


inline std::string typeOf(std::string_view frame) {
  json::Value v = tv::testing::parsed(frame);
  auto t = v["type"].as_string();
  return t ? std::string(*t) : std::string();
}

struct Event {
  std::string name;
  std::string payload;  // JSON text
};

// The App state the realtime socket works on, the hooks it calls, and a task
// group standing in for App's.
class Harness {
 public:
  // Proxy settings come from the process environment only when asked for;
  // otherwise the machine's own settings are kept out of the tests.
  explicit Harness(std::string url, OnlineWSTimings t = fastTimings(),
                   const tv::testing::TestPki& pki = tv::testing::default_pki(), bool environmentProxy = false)
      : url_(std::move(url)) {
    net::WsDialOptions dial;
    dial.extra_ca_file = pki.ca_cert_path;
    if (!environmentProxy) dial.proxy_env = net::ProxyEnvironment{};
    OnlineWSHooks h;
    h.accessToken = [this] {
      std::lock_guard l(stateMu_);
      return token_;
    };
    h.authGeneration = [this] {
      std::lock_guard l(stateMu_);
      ++generationReads_;
      if (generationHook_) return generationHook_(generationReads_, generation_);
      return generation_;
    };
    h.emit = [this](std::string_view name, json::Value payload) {
      std::lock_guard l(eventsMu_);
      events_.push_back({std::string(name), json::to_json(payload).value_or("?")});
      eventsCv_.notify_all();
    };
    h.realtimeURL = [this] {
      std::lock_guard l(stateMu_);
      return url_;
    };
    h.chatBaseURL = [this] {
      std::lock_guard l(stateMu_);
      return chatBase_;
    };
    h.clientWebSocketURL = [](std::string_view u) { return std::string(u) + "?id_contract=2"; };
    h.rejoinChannels = [this](const WSConnectionPtr&, const std::function<bool(std::string_view)>& send) {
      std::vector<std::string> keys;
      {
        std::lock_guard l(stateMu_);
        keys = joined_;
      }
      for (const std::string& key : keys) send(key);
    };
    h.voiceReplayOps = [this] {
      std::lock_guard l(stateMu_);
      return voiceOps_;
    };
    h.route = [this](const OnlineWSFrame& f) {
      std::function<void(const OnlineWSFrame&)> r;
      {
        std::lock_guard l(stateMu_);
        r = route_;
      }
      if (r) r(f);
    };
    h.spawn = [this](std::string name, std::function<void(const Context&)> fn) {
      return tasks_.spawn(std::move(name), std::move(fn));
    };
    rt = std::make_unique<OnlineRealtime>(std::move(h), real_clock(), t, dial);
  }
  ~Harness() { tasks_.join(); }

  static OnlineWSTimings fastTimings() {
    OnlineWSTimings t;
    // A TLS handshake on a loaded machine under a sanitizer can take
    // seconds; the tests about the handshake deadline set their own.
    t.handshakeTimeout = 30s;
    t.heartbeatInterval = 60s;
    // Senders wait for a dial that a sanitizer on a loaded machine can make
    // last seconds; the tests about giving up set a short wait of their own.
    t.connectionWait = 15s;
    t.connectionPoll = 10ms;
    return t;
  }

  void setToken(std::string t) {
    std::lock_guard l(stateMu_);
    token_ = std::move(t);
  }
  // A sign-out as the session store does it: a new generation, no token, then
  // the realtime part of the teardown.
  void signOut() {
    {
      std::lock_guard l(stateMu_);
      ++generation_;
      token_.clear();
    }
    rt->stopOnlineWSForTeardown();
  }
  void setURL(std::string u) {
    std::lock_guard l(stateMu_);
    url_ = std::move(u);
  }
  void setChatBase(std::string u) {
    std::lock_guard l(stateMu_);
    chatBase_ = std::move(u);
  }
  void setJoined(std::vector<std::string> j) {
    std::lock_guard l(stateMu_);
    joined_ = std::move(j);
  }
  void setVoiceOps(std::vector<json::Value> ops) {
    std::lock_guard l(stateMu_);
    voiceOps_ = std::move(ops);
  }
  void setRoute(std::function<void(const OnlineWSFrame&)> r) {
    std::lock_guard l(stateMu_);
    route_ = std::move(r);
  }
  // Lets a test decide what the n-th generation read returns.
  void setGenerationHook(std::function<std::uint64_t(int, std::uint64_t)> g) {
    std::lock_guard l(stateMu_);
    generationHook_ = std::move(g);
  }

  std::vector<Event> events() const {
    std::lock_guard l(eventsMu_);
    return events_;
  }
  std::vector<Event> eventsNamed(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  bool waitEvent(std::string_view name, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock l(eventsMu_);
    return eventsCv_.wait_for(l, timeout, [&] {
      for (auto& e : events_)
        if (e.name == name) return true;
      return false;
    });
  }
  bool waitConnected(std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (rt->getOnlineWS()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Runs one session on its own thread and hands back its result.
  std::future<std::string> runSession() {
    return std::async(std::launch::async, [this] { return rt->ConnectToWS(); });
  }

  std::unique_ptr<OnlineRealtime> rt;

 private:
  mutable std::mutex stateMu_;
  std::string token_ = "tok-1";
  std::uint64_t generation_ = 1;
  int generationReads_ = 0;
  std::function<std::uint64_t(int, std::uint64_t)> generationHook_;
  std::string url_;
  std::string chatBase_;
  std::vector<std::string> joined_;
  std::vector<json::Value> voiceOps_;
  std::function<void(const OnlineWSFrame&)> route_;

  mutable std::mutex eventsMu_;
  mutable std::condition_variable eventsCv_;
  std::vector<Event> events_;

  TaskGroup tasks_;
};

inline constexpr const char* kAuthFrame = "{\"token\":\"Bearer tok-1\",\"type\":\"auth\"}\n";

}  // namespace tv::app::online_test
