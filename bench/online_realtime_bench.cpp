// Frames per second through the realtime session's read loop and dispatch,
// over a loopback WSS connection, with a frame mix shaped like a busy
// account: direct messages, channel messages, presence, voice state and the
// server's application pings.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/core/task_group.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "tests/support/test_pki.h"
#include "tests/support/wss_server.h"

namespace {

using namespace std::chrono_literals;
using namespace tv;

// The 220-character text makes a direct message's content 220 bytes and a channel message's 440,
// so the larger frames dominate the byte count.
std::vector<std::string> frameMix() {
  const std::string text(220, 'x');
  std::string dm = R"({"type":"chat_message","from":"184467440737095","to":"284467440737095","status":1,)"
                   R"("data":{"message":{"uuid":"6f1c2a9e-3b7d-4c55-9e1a-0d2b7c9e4f11","content_type":"text",)"
                   R"("content":")" + text + R"(","created_at":"2026-03-01T09:15:02.5Z","reactions":[]}}})";
  std::string channel = R"({"type":"CHANNEL_MESSAGE_CREATED","v":1,"guild_id":"981273","channel_id":77123,)"
                        R"("channel_id_str":"77123","data":{"id":"m-1","author":{"id":"184467440737095",)"
                        R"("name":"Ada","avatar":"https://cdn.example/a.png"},"content":")" + text + text +
                        R"(","attachments":[],"mentions":["284467440737095"],"ts":"2026-03-01T09:15:02Z"}})";
  std::string presence = R"({"type":"presence","user_id":"284467440737095","status":2,"updated_at":"2026-03-01T09:15:02Z"})";
  std::string voice = R"({"type":"USER_VOICE_STATE","v":1,"guild_id":"981273","channel_id_str":"5521",)"
                      R"("data":{"user_id":"284467440737095","muted":false,"deafened":false,"speaking":true,)"
                      R"("video":false,"screen":false}})";
  std::string ping = R"({"type":"PING","v":1,"ts":"2026-03-01T09:15:02.5Z"})";
  // 4 : 2 : 2 : 1 : 1
  return {dm, channel, dm, presence, voice, dm, channel, presence, dm, ping};
}

// What the inbound routing does at the least with each frame: a strict read
// of its type, then a second decode by the rule that takes it.
void dispatch(std::string_view frame, std::size_t& routed) {
  // The first decode is strict, and any frame it rejects returns without counting, so the routed
  // total only grows for frames that decode.
  json::Value head;
  if (json::decode(frame, head)) return;
  const json::Value* type = head.get("type");
  if (type == nullptr || !type->as_string()) return;
  // The type is trimmed and upper-cased before comparing, so " ping" and "Ping" are both taken as
  // PING.
  std::string upper = text::to_upper(text::trim(*type->as_string()));
  // Pings and pongs are counted after the first decode alone; every other frame pays for a second,
  // full decode.
  if (upper == "PING" || upper == "PONG") {
    ++routed;
    return;
  }
  json::Value body;
  // The second decode ignores trailing input, unlike the first.
  if (json::decode(frame, body, json::Trailing::kIgnore)) return;
  benchmark::DoNotOptimize(body);
  ++routed;
}

void BM_DispatchOnly(benchmark::State& state) {
  auto mix = frameMix();
  // routed counts only the frames dispatch accepted, while bytes counts every frame handed to it.
  std::size_t routed = 0, bytes = 0;
  for (auto _ : state) {
    for (const auto& f : mix) {
      dispatch(f, routed);
      bytes += f.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(routed));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DispatchOnly);

void BM_ReadAndDispatchLoopback(benchmark::State& state) {
  text::LogCapture quiet;  // keep the session's log lines out of the figures
  testing::WssServer server;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t routed = 0;

  // The task group owns what the session starts through hooks.spawn and is joined only after the
  // session is stopped.
  TaskGroup tasks;
  app::OnlineWSHooks hooks;
  hooks.accessToken = [] { return std::string("bench-token"); };
  hooks.authGeneration = [] { return std::uint64_t{1}; };
  hooks.realtimeURL = [&] { return server.url("/online/ws"); };
  hooks.spawn = [&](std::string name, std::function<void(const Context&)> fn) {
    return tasks.spawn(std::move(name), std::move(fn));
  };
  // Each frame is dispatched into a local count, which is then added to the shared total under mu,
  // and waiters are woken to check it.
  hooks.route = [&](const app::OnlineWSFrame& f) {
    std::size_t local = 0;
    dispatch(f.data, local);
    std::lock_guard l(mu);
    routed += local;
    cv.notify_all();
  };
  net::WsDialOptions dial;
  dial.extra_ca_file = testing::default_pki().ca_cert_path;
  dial.proxy_env = net::ProxyEnvironment{};
  app::OnlineRealtime rt(hooks, real_clock(), {}, dial);
  rt.startOnlineWSConnect("bench");
  // Without one completed upgrade there is no session to measure, so the benchmark is skipped.
  if (!server.wait_upgrades(1)) {
    state.SkipWithError("no connection");
    return;
  }
  auto mix = frameMix();
  // 500 frames per iteration are 50 passes over the ten-frame mix.
  constexpr std::size_t kBatch = 500;
  std::size_t bytes = 0, expected = 0;
  // The fixture's send call waits for its own I/O thread: that share of the
  // time is the server's, and is reported apart.
  std::chrono::nanoseconds serverQueueing{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kBatch; ++i) {
      const auto& f = mix[i % mix.size()];
      server.send_text(f);
      bytes += f.size();
    }
    serverQueueing += std::chrono::steady_clock::now() - t0;
    // expected and routed are running totals over all iterations, so each wait checks that every
    // frame sent so far has been routed.
    expected += kBatch;
    std::unique_lock l(mu);
    // The wait fails only if the totals still differ after 10 s, as when dispatch drops a frame,
    // and that ends the loop.
    if (!cv.wait_for(l, 10s, [&] { return routed >= expected; })) {
      state.SkipWithError("frames lost");
      break;
    }
  }
  // The send time is averaged per iteration and given in milliseconds: for example 50,000,000 ns
  // over 10 iterations gives 5; the max keeps the divisor at least 1.
  state.counters["server_queue_share"] =
      static_cast<double>(serverQueueing.count()) /
      static_cast<double>(std::max<std::int64_t>(1, state.iterations())) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(expected));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The session is stopped before the task group is joined, so the join waits on tasks that have
  // been asked to end.
  rt.stopOnlineWSForTeardown();
  tasks.join();
}
BENCHMARK(BM_ReadAndDispatchLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same traffic read straight off the websocket client, without the
// session around it: the transport's share.
void BM_ClientReadOnlyLoopback(benchmark::State& state) {
  testing::WssServer server;
  net::WsDialOptions dial;
  dial.extra_ca_file = testing::default_pki().ca_cert_path;
  dial.proxy_env = net::ProxyEnvironment{};
  // The client is dialled with the same CA file and empty proxy environment as the session above,
  // so the only difference is the session.
  net::WsDialResult r = net::ws_dial(server.url("/online/ws"), dial);
  if (!r.conn || !server.wait_upgrades(1)) {
    state.SkipWithError("no connection");
    return;
  }
  auto mix = frameMix();
  constexpr std::size_t kBatch = 500;
  std::size_t bytes = 0, read = 0;
  // Each iteration sends the whole batch before reading any of it, and the send time is part of
  // the measured time here.
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      const auto& f = mix[i % mix.size()];
      server.send_text(f);
      bytes += f.size();
    }
    for (std::size_t i = 0; i < kBatch; ++i) {
      net::WsMessage m;
      // A failed read skips the benchmark and returns at once, so the items set below are not
      // reported.
      if (r.conn->read(m)) {
        state.SkipWithError("read failed");
        return;
      }
      ++read;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(read));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  r.conn->drop();
}
BENCHMARK(BM_ClientReadOnlyLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
