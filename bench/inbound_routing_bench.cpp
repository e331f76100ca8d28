// Decoding and routing a realistic mix of realtime frames (direct messages,
// channel messages with mentions, presence, voice state) against the bare
// JSON parse of the same frames. Counters: frames per second and heap
// allocations per frame. "Route" stops at the front-end boundary (no
// desktop: events are built but not rewritten); "RouteAndDeliver" also runs
// every event through the account-ID rewrite into its JSON text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/session/tests/session_test_access.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "internal/userid/userid.h"
#include "platform/headless/event_sink_desktop.h"
#include "platform/system/memory_credential_store.h"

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
