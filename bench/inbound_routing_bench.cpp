// Decoding and routing a realistic mix of realtime frames (direct messages,
// channel messages with mentions, presence, voice state) against the bare
// JSON parse of the same frames. Counters: frames per second and heap
// allocations per frame. "Route" stops at the front-end boundary (no
// desktop: events are built but not rewritten); "RouteAndDeliver" also runs
// every event through the account-ID rewrite into its JSON text;
// "RouteAndNotify" does that with the notification engine on (the reader's
// share: deliveries run on their own tasks). "FrameToNotify" follows one
// direct message to a desktop notification server's answer, against a bare
// libnotify send of the same texts ("BareNotifierSend").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "app/session/tests/session_test_access.h"
#include "controllers/Auth/contacts.h"
#include "internal/json/parse.h"
#include "internal/notifications/sound_player.h"
#include "internal/text/log.h"
#include "internal/userid/userid.h"
#include "platform/headless/event_sink_desktop.h"
#include "platform/system/memory_credential_store.h"
#include "platform/system/notifier.h"
#include "tests/support/notification_server.h"

namespace {

std::atomic<std::size_t> gAllocations{0};

}  // namespace

// Every heap block counts, whoever asks for it: the JSON values take theirs
// from malloc and realloc directly, not through operator new, so counting
// only operator new would miss most of them. The program's own definitions
// stand in for the C library's and hand each call on to it.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// A block that grows counts as one more allocation each time it does.
void* realloc(void* p, std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}

namespace {

const bool steady_heap = [] {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

// The mix a busy user sees: mostly messages and presence, some voice.
const std::vector<std::string>& frames() {
  static const std::vector<std::string> mix = {
      R"({"type":"chat_message","from":"412345678901234567","to":"498765432109876543","target_id":"412345678901234567","data":{"message":{"uuid":"5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80","content":"Are we still on for the design review at three? I moved the slides to the shared drive.","content_type":"text","created_at":"2026-12-14T16:21:07.118Z","created_by_id":"412345678901234567","reply_to_id":null,"attachment_ids":[]}}})",
      R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"301234567890123456","channel_id":"301234567890123999","channel_id_str":"301234567890123999","actor_id":"412345678901234567","message_id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","ts":"2026-12-14T16:21:09.004Z","data":{"message":{"id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","author_id":"412345678901234567","sender_name":"Mara Lindqvist","user_image":"https://cdn.example.com/avatars/4123.png","content":"@Jonas @Priya the build is green again, please rebase before merging","content_type":"text","created_at":"2026-12-14T16:21:09.004Z","mention_user_ids":["412345678901234001","412345678901234002"],"mentions":[{"user_id":"412345678901234001","display":"Jonas"},{"user_id":"412345678901234002","display":"Priya"}],"mention_everyone":false,"reactions":[],"attachment_ids":[]}}})",
      R"({"type":"online_status","user_id":"412345678901234001","status":2})",
      R"({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"301234567890123456","channel_id_str":"301234567890124100","event_id":"ev-77102","actor_id":"412345678901234002","data":{"action":"join","user_id":"412345678901234002","members":[{"user_id":"412345678901234002","joined_at":"2026-12-14T16:20:55Z","connection_count":1,"rtc_id":"rtc-a1"},{"user_id":"412345678901234567","joined_at":"2026-12-14T16:02:10Z","connection_count":2,"rtc_id":"rtc-b7"}]}})",
      R"({"type":"chat_message","from":"412345678901234002","to":"412345678901234567","target_id":"412345678901234002","data":{"message":{"uuid":"0e6f2a91-3b7c-4d5e-8f9a-1b2c3d4e5f60","content":"ok","content_type":"text","created_at":"2026-12-14T16:21:12.501Z","created_by_id":"412345678901234002"}}})",
      R"({"type":"CHANNEL_TYPING","guild_id":"301234567890123456","channel_id_str":"301234567890123999","actor_id":"412345678901234001"})",
      R"({"type":"online_status","user_id":"412345678901234777","status":0})",
      R"({"type":"VOICE_CHANNEL_STATE","guild_id":"301234567890123456","channel_id":"301234567890124100","data":{"name":"Stand-up","rtc_id":"room-19","members":[{"user_id":"412345678901234002","connection_count":1},{"user_id":"412345678901234567","connection_count":2}]}})",
  };
  return mix;
}

// Delivery without a front end: the payload is made and dropped.
tv::platform::EventSinkDesktop nullDesktop() {
  return tv::platform::EventSinkDesktop([](std::string_view name, std::optional<std::string_view> payload) {
    benchmark::DoNotOptimize(name.data());
    benchmark::DoNotOptimize(payload);
  });
}

void report(benchmark::State& state, std::size_t allocations) {
  const double n = static_cast<double>(state.iterations() * frames().size());
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = static_cast<double>(allocations) / n;
}

void BM_BareParse(benchmark::State& state) {
  const auto& mix = frames();
  const std::size_t before = gAllocations.load();
  for (auto _ : state) {
    for (const std::string& f : mix) {
      tv::json::Value v;
      benchmark::DoNotOptimize(tv::userid::Decode(f, v));
      benchmark::DoNotOptimize(v);
    }
  }
  report(state, gAllocations.load() - before);
}
BENCHMARK(BM_BareParse);

// The log lines are formatted and written as always, but into a stream in
// memory that starts over every pass: the figures are the routing's, not
// the disk's.
class MemoryLog {
 public:
  MemoryLog() : buffer_(1 << 20), out_(fmemopen(buffer_.data(), buffer_.size(), "w")) {
    tv::text::set_log_output(out_);
  }
  ~MemoryLog() {
    tv::text::set_log_output(nullptr);
    if (out_ != nullptr) std::fclose(out_);
  }
  MemoryLog(const MemoryLog&) = delete;
  MemoryLog& operator=(const MemoryLog&) = delete;
  void clear() {
    if (out_ != nullptr) std::rewind(out_);
  }

 private:
  std::vector<char> buffer_;
  std::FILE* out_;
};

void routeMix(benchmark::State& state, bool deliver) {
  MemoryLog log;
  tv::platform::EventSinkDesktop desktop = nullDesktop();
  tv::app::App::Options o;
  o.credentials = std::make_shared<tv::platform::MemoryCredentialStore>();
  auto app = tv::app::App::NewApp(std::move(o));
  if (deliver) app->setDesktop(&desktop);
  tv::app::SessionTestAccess::setUserID(app->session(), 412345678901234567);
  const auto& mix = frames();
  std::string attempt = "1765729269000000000";
  tv::app::WSConnectionPtr conn;
  bool seen = true;
  const std::size_t before = gAllocations.load();
  for (auto _ : state) {
    for (const std::string& f : mix) {
      app->inboundFrames().route(tv::app::OnlineWSFrame{f, false, attempt, conn, seen});
    }
    log.clear();
  }
  report(state, gAllocations.load() - before);
}

void BM_Route(benchmark::State& state) { routeMix(state, false); }
BENCHMARK(BM_Route);

void BM_RouteAndDeliver(benchmark::State& state) { routeMix(state, true); }
BENCHMARK(BM_RouteAndDeliver);

}  // namespace

namespace {

// One frame of the mix at a time, to see which kind costs what.
void routeOneKind(benchmark::State& state, bool deliver) {
  MemoryLog log;
  tv::platform::EventSinkDesktop desktop = nullDesktop();
  tv::app::App::Options o;
  o.credentials = std::make_shared<tv::platform::MemoryCredentialStore>();
  auto app = tv::app::App::NewApp(std::move(o));
  if (deliver) app->setDesktop(&desktop);
  tv::app::SessionTestAccess::setUserID(app->session(), 412345678901234567);
  const std::string& f = frames()[static_cast<std::size_t>(state.range(0))];
  std::string attempt = "1";
  tv::app::WSConnectionPtr conn;
  bool seen = true;
  for (auto _ : state) {
    app->inboundFrames().route(tv::app::OnlineWSFrame{f, false, attempt, conn, seen});
    log.clear();
  }
}

void BM_RouteOneKind(benchmark::State& state) { routeOneKind(state, false); }
BENCHMARK(BM_RouteOneKind)->DenseRange(0, 7);

void BM_RouteAndDeliverOneKind(benchmark::State& state) { routeOneKind(state, true); }
BENCHMARK(BM_RouteAndDeliverOneKind)->DenseRange(0, 7);

void BM_ParseOneKind(benchmark::State& state) {
  const std::string& f = frames()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    tv::json::Value v;
    benchmark::DoNotOptimize(tv::userid::Decode(f, v));
  }
}
BENCHMARK(BM_ParseOneKind)->DenseRange(0, 7);

}  // namespace

// --- notifications ------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// Counts events by name as the desktop receives them, so a pass can wait,
// with timing paused, for what its notifications do on other threads.
class CountingDesktop {
 public:
  CountingDesktop()
      : desktop_([this](std::string_view name, std::optional<std::string_view> payload) {
          benchmark::DoNotOptimize(payload);
          if (name != "chat:new-message" && name != "chat:notification-debug") return;
          std::lock_guard lock(mu_);
          (name == "chat:new-message" ? toasts_ : reports_) += 1;
          cv_.notify_all();
        }) {}
  tv::platform::Desktop* get() { return &desktop_; }
  std::size_t toasts() {
    std::lock_guard lock(mu_);
    return toasts_;
  }
  // Every native delivery ends with its report.
  bool waitReports(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return reports_ >= n; });
  }

 private:
  tv::platform::EventSinkDesktop desktop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t toasts_ = 0;
  std::size_t reports_ = 0;
};

// A notifier that shows nothing and answers at once.
class NullNotifier final : public tv::platform::Notifier {
 public:
  tv::Error startup() override { return {}; }
  void shutdown() override {}
  tv::platform::AuthorizationResult request_authorization() override { return {true, {}}; }
  tv::platform::AuthorizationResult check_authorization() override { return {true, {}}; }
  tv::Error send(const tv::platform::NotificationOptions& o) override {
    benchmark::DoNotOptimize(o.data_json.data());
    return {};
  }
  tv::Error send_with_actions(const tv::platform::NotificationOptions& o) override { return send(o); }
  tv::Error register_category(const tv::platform::NotificationCategory&) override { return {}; }
  tv::Error remove_category(const std::string&) override { return {}; }
  tv::Error remove_all_pending() override { return {}; }
  tv::Error remove_pending(const std::string&) override { return {}; }
  tv::Error remove_all_delivered() override { return {}; }
  tv::Error remove_delivered(const std::string&) override { return {}; }
  tv::Error remove(const std::string&) override { return {}; }
  void on_response(tv::platform::NotificationResponseHandler) override {}
};

// The mix's message IDs, rewritten in place (same length) for every pass so
// no notification is a repeat of the last pass's.
class FreshIDs {
 public:
  explicit FreshIDs(std::vector<std::string>& frames) : frames_(frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      for (const char* id : {"5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80", "9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b",
                             "0e6f2a91-3b7c-4d5e-8f9a-1b2c3d4e5f60"}) {
        for (std::size_t at = frames[i].find(id); at != std::string::npos; at = frames[i].find(id, at + 1)) {
          spots_.push_back({i, at + 24});  // the last 12 hex digits
        }
      }
    }
  }
  void next() {
    char digits[13];
    std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(++pass_));
    for (const auto& [frame, at] : spots_) frames_[frame].replace(at, 12, digits);
  }

 private:
  std::vector<std::string>& frames_;
  std::vector<std::pair<std::size_t, std::size_t>> spots_;
  std::uint64_t pass_ = 0;
};

// The program as it runs, signed in, with the notification engine attached
// and the window unfocused: every notification is a toast, a sound and a
// native delivery on the area's delivery pool.
struct NotifyingRig {
  CountingDesktop desktop;
  std::unique_ptr<tv::app::App> app;
  std::shared_ptr<tv::notifications::Service> engine;

  NotifyingRig(tv::platform::Notifier* notifier, tv::Clock& engineClock) {
    tv::app::App::Options o;
    o.credentials = std::make_shared<tv::platform::MemoryCredentialStore>();
    app = tv::app::App::NewApp(std::move(o));
    app->setDesktop(desktop.get());
    tv::app::SessionTestAccess::setUserID(app->session(), 412345678901234567);
    engine = tv::notifications::NewService(notifier, {&engineClock, "/nonexistent-bench", "/nonexistent-bench/x"});
    app->notifications().setService(engine);
    // After the wiring, which installs the program's own player: the sound
    // is counted, not decoded and played.
    engine->SetSoundPlayer(std::make_shared<tv::notifications::RateLimitedSoundPlayer>(
        engineClock, 1500ms, [](std::string_view label) {
          benchmark::DoNotOptimize(label.data());
          return tv::Error();
        }));
    engine->UpdateFocusState(false);
    // Warm caches: the senders are contacts, the guild's names are known.
    for (std::int64_t id : {412345678901234002LL, 412345678901234001LL}) {
      tv::auth::Contact c;
      c.UserID = id;
      c.FirstName = "Jonas";
      c.LastName = "Berg";
      tv::auth::UpsertCachedContact(c);
    }
    tv::app::Notifications& n = app->notifications();
    n.setCachedNotificationGuildName("301234567890123456", "Design");
    n.setCachedNotificationChannelName("301234567890123456", "301234567890123999", "general");
  }
  ~NotifyingRig() {
    app->shutdown();
    tv::auth::ResetContacts();
  }
  void route(const std::string& frame, std::string& attempt, tv::app::WSConnectionPtr& conn, bool& seen) {
    app->inboundFrames().route(tv::app::OnlineWSFrame{frame, false, attempt, conn, seen});
  }
};

// The mix of BM_RouteAndDeliver with notifications on; the deliveries are
// waited for with timing paused, so the figure is what the reader pays.
void BM_RouteAndNotify(benchmark::State& state) {
  MemoryLog log;
  NullNotifier notifier;
  tv::FakeClock engineClock;
  NotifyingRig rig(&notifier, engineClock);
  std::vector<std::string> mix = frames();
  FreshIDs ids(mix);
  std::string attempt = "1765729269000000000";
  tv::app::WSConnectionPtr conn;
  bool seen = true;
  const std::size_t before = gAllocations.load();
  for (auto _ : state) {
    for (const std::string& f : mix) rig.route(f, attempt, conn, seen);
    log.clear();
    state.PauseTiming();
    if (!rig.desktop.waitReports(rig.desktop.toasts())) state.SkipWithError("a delivery never ended");
    // Past the duplicate and sound windows; the IDs are new anyway.
    engineClock.advance(4s);
    ids.next();
    state.ResumeTiming();
  }
  report(state, gAllocations.load() - before);
  state.counters["notified/pass"] = static_cast<double>(rig.desktop.toasts()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RouteAndNotify);

// One desktop notification server for the program.
tv::testing::NotificationServer& dbusServer() {
  static tv::testing::NotificationServer server("body actions");
  return server;
}

const char* kDMFrame =
    R"({"type":"chat_message","from":"412345678901234002","to":"412345678901234567","target_id":"412345678901234002","data":{"message":{"uuid":"0e6f2a91-3b7c-4d5e-8f9a-1b2c3d4e5f60","content":"ok","content_type":"text","created_at":"2026-12-14T16:21:12.501Z","created_by_id":"412345678901234002"}}})";

// A direct message from the socket's text to the notification server's
// answer to Notify: routing, the engine and libnotify over D-Bus.
void BM_FrameToNotify(benchmark::State& state) {
  tv::testing::NotificationServer& dbus = dbusServer();
  if (!dbus.skip_reason().empty() || !dbus.error().empty()) {
    state.SkipWithError("no notification server");
    return;
  }
  MemoryLog log;
  std::unique_ptr<tv::platform::Notifier> notifier = tv::platform::make_libnotify_notifier();
  tv::FakeClock engineClock;
  NotifyingRig rig(notifier.get(), engineClock);
  std::vector<std::string> one = {kDMFrame};
  FreshIDs ids(one);
  std::string attempt = "1";
  tv::app::WSConnectionPtr conn;
  bool seen = true;
  std::size_t sent = 0;
  for (auto _ : state) {
    rig.route(one[0], attempt, conn, seen);
    if (!rig.desktop.waitReports(++sent)) state.SkipWithError("no answer to Notify");
    state.PauseTiming();
    log.clear();
    engineClock.advance(4s);
    ids.next();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FrameToNotify)->UseRealTime();

// The same texts through libnotify alone.
void BM_BareNotifierSend(benchmark::State& state) {
  tv::testing::NotificationServer& dbus = dbusServer();
  if (!dbus.skip_reason().empty() || !dbus.error().empty()) {
    state.SkipWithError("no notification server");
    return;
  }
  std::unique_ptr<tv::platform::Notifier> notifier = tv::platform::make_libnotify_notifier();
  tv::platform::NotificationOptions o;
  o.title = "Jonas Berg";
  o.body = "ok";
  o.data_json =
      R"({"channel_id":"","channel_name":"","chat_id":"412345678901234002","guild_id":"","guild_name":"","message_id":"0e6f2a91-3b7c-4d5e-8f9a-1b2c3d4e5f60","peer_id":412345678901234002,"scope":"dm","sender_id":412345678901234002,"sender_image":"","sender_name":"Jonas Berg"})";
  std::uint64_t n = 0;
  for (auto _ : state) {
    o.id = "dm:bare-" + std::to_string(++n);
    if (notifier->send(o)) state.SkipWithError("send failed");
  }
}
BENCHMARK(BM_BareNotifierSend)->UseRealTime();

}  // namespace
