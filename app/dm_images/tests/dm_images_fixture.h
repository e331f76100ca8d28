#pragma once
// The image area on its own, against the loopback HTTPS fixture: one server
// plays the chat service (on 127.0.0.1) and the object storage (under a
// made-up public name that HostOverrides sends to loopback). A FakeClock
// drives cooldowns, refreshes and expiry; events reach a recording desktop
// through the one emitter, as they reach the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/dm_images/dm_images_area.h"
#include "app/shared/emitter.h"
#include "app/tests/recording_desktop.h"
#include "internal/core/task_group.h"
#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/net/dial.h"
#include "internal/outbound/guarded_clients.h"
#include "tests/support/https_server.h"
#include "tests/support/test_pki.h"

namespace tv::app::testing {

inline constexpr const char* kImageHost = "img.fixture-cdn.com";
inline constexpr std::int64_t kUser = 7;
inline constexpr const char* kSub1 = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kSub2 = "22222222-2222-4222-8222-222222222222";
// Polls of 10 ms while waiting for the server to see requests: a minute,
// which only a sanitizer on a loaded machine comes near; a wait that is met
// ends at once.
inline constexpr int kServerPolls = 6000;
inline constexpr const char* kDriveID = "5b0c2d4e-7f80-4a1b-9c2d-3e4f5a6b7c8d";

// The eight bytes every PNG starts with, and a little more.
inline const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

inline const tv::testing::TestPki& imagePki() {
  static const auto pki = tv::testing::make_pki({.dns_names = {kImageHost, "localhost"}, .ip_addresses = {"127.0.0.1"}});
  return pki;
}

inline std::string uuidFor(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000001", i + 1);
  return buf;
}

class DMImagesFixture : public ::testing::Test {
 public:
  FakeClock clock;
  tv::testing::HttpsServer server{{.pki = &imagePki()}};
  RecordingDesktop desktop;
  std::unique_ptr<DMImagesArea> area;
  // The one emitter, whose first step is the area's event hook.
  Emitter emitter{[this](std::string_view name, std::span<const json::Value> payload) {
    if (area) area->nativeDMImageMutation(name, payload);
  }};
  std::atomic<std::uint64_t> generation{1};
  std::atomic<std::int64_t> user{kUser};
  TaskGroup tasks;
  ImageLoadSlots slots{4};
  AreaServices services{emitter,
                        clock,
                        [] { return std::string("tok-1"); },
                        [this] { return generation.load(); },
                        [this] { return user.load(); },
                        [] { return Context(); },
                        [this](std::string name, std::function<void(const Context&)> fn) {
                          return tasks.spawn(std::move(name), std::move(fn));
                        },
                        {},
                        {},
                        {},
                        {},
                        {},
                        {}};

  void SetUp() override {
    net::HostOverrides::global().set(kImageHost, {*net::IpAddress::parse("198.51.100.9")});
    net::HostOverrides::global().redirect(*net::IpAddress::parse("198.51.100.9"),
                                          *net::IpAddress::parse("127.0.0.1"));
    emitter.attach(&desktop);
    net::TransportOptions api;
    api.extra_ca_file = server.ca_file();
    api.proxy_from_environment = false;
    auto apiClient =
        std::make_shared<net::Client>(net::ClientOptions{.transport = std::make_shared<net::CurlTransport>(api)});
    auto images = outbound::newNativeImageHTTPClient({.extra_ca_file = server.ca_file()});
    std::string base = server.url("/");
    if (!base.empty() && base.back() == '/') base.pop_back();
    area = std::make_unique<DMImagesArea>(
        services, DMImagesClients{[apiClient] { return apiClient; }, [base] { return base; }, images, &slots});
  }

  void TearDown() override {
    area.reset();
    tasks.join();
    net::HostOverrides::global().clear();
  }

  std::string at(std::chrono::seconds fromNow) {
    return *encoding::format_rfc3339(encoding::from_wall(clock.wall() + fromNow));
  }
  std::string imageURL(std::string_view path) { return server.url_for_host(kImageHost, path); }

  NativeDMReference attachment(std::string id = "5") {
    return {{"kind", "attachment"}, {"id", std::move(id)}, {"dm_id", "9"}, {"account_id", "7"}};
  }
  NativeDMReference driveRef(std::string id = kDriveID) {
    return {{"kind", "drive-ref"}, {"id", std::move(id)}, {"dm_id", "9"}, {"scope", "user"}, {"account_id", "7"}};
  }

  // A drive-reference description.
  static tv::testing::ScriptedResponse description(std::string url, std::string expiresAt,
                                                   std::string version = "v1") {
    tv::testing::ScriptedResponse r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"url":")" + url + R"(","expires_at":")" + expiresAt + R"(","content_version":")" + version + R"("})";
    return r;
  }
  static tv::testing::ScriptedResponse status(int code) {
    tv::testing::ScriptedResponse r;
    r.status = code;
    return r;
  }
  static tv::testing::ScriptedResponse png(std::string type = "image/png", std::string body = kPNG) {
    tv::testing::ScriptedResponse r;
    r.headers = {{"Content-Type", std::move(type)}};
    r.body = std::move(body);
    return r;
  }

  // The "image" objects of the events so far, in order.
  std::vector<json::Value> images() const {
    std::vector<json::Value> out;
    for (const auto& e : desktop.recorded()) {
      if (e.name != "native_dm_image_state" || !e.payload) continue;
      json::Value v;
      if (json::decode(*e.payload, v)) continue;
      if (const json::Value* img = v.get("image")) out.push_back(*img);
    }
    return out;
  }
  static std::string field(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    return m && m->as_string() ? std::string(*m->as_string()) : "<absent>";
  }
  // Waits (bounded, in real time: 32 MiB loads under a loaded machine take
  // seconds) until the last event's status is `status`.
  bool waitStatus(std::string_view status, std::size_t atLeast = 1) {
    // Each new event is looked at once, where it lies: copying and decoding
    // every event of tens of MiB on a timer held the emitting loader back
    // long enough, on a busy machine, to run into its own time limit.
    return desktop.wait_until(
        [&](const std::vector<RecordingDesktop::Event>& events) {
          std::size_t count = 0;
          const RecordingDesktop::Event* last = nullptr;
          for (const auto& e : events) {
            if (e.name != "native_dm_image_state" || !e.payload) continue;
            ++count;
            last = &e;
          }
          json::Value v;
          if (count < atLeast || json::decode(*last->payload, v)) return false;
          const json::Value* img = v.get("image");
          return img && field(*img, "status") == status;
        },
        std::chrono::seconds(60));
  }
  std::size_t countPath(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

}  // namespace tv::app::testing
