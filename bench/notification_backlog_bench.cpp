// Channel messages in a busy guild: 1,000 messages from 50 senders without
// avatars, routed over 10 s as the realtime reader hands them on, each to a
// native notification (the window unfocused, the recording notifier as the
// desktop's service), against a loopback chat service whose guild has 500
// members. Counters: the requests the service received ("requests", of which
// "user_lists" for the guild's users), the notifications reported, and the
// time from the first message to the last notification ("last_s") and past
// the last message ("lag_ms").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "app/tests/loopback_clients.h"
#include "app/tests/routed_app.h"
#include "internal/text/log.h"
#include "platform/system/recording_notifier.h"
#include "tests/support/https_server.h"

namespace {

using namespace tv;
using Steady = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr int kSenders = 50;
constexpr int kMembers = 500;
constexpr auto kSpread = std::chrono::seconds(10);

// A token the access-token source takes as valid (expires in 2100).
constexpr std::string_view kToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InUifQ.c2ln";

std::string guildMembers() {
  std::string body = "[";
  for (int i = 0; i < kMembers; ++i) {
    body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(100 + i) + R"(,"first_name":"Member",)" +
            R"("last_name":")" + std::to_string(i) + R"(","user_image":""})";
  }
  return body + "]";
}

void BM_ChannelMessagesFromSendersWithoutAvatars(benchmark::State& state) {
  text::LogCapture quiet;
  const std::string members = guildMembers();
  testing::HttpsServer chat;
  std::atomic<int> userLists{0};
  chat.set_handler([&](const testing::RecordedRequest& r) {
    testing::ScriptedResponse resp;
    if (r.path == "/api/v1/guilds/g1/users") {
      userLists.fetch_add(1);
      resp.body = members;
    } else if (r.path == "/api/v1/guilds/g1") {
      resp.body = R"({"id":"g1","name":"Design"})";
    } else if (r.path == "/api/v1/guilds/g1/channels") {
      resp.body = R"([{"channel_id":5,"name":"general"}])";
    } else {
      resp.status = 404;
    }
    return resp;
  });

  for (auto _ : state) {
    app::App::Options o;
    app::testing::useLoopbackClients(o, chat.ca_file());
    o.online.chatBaseURL = chat.url("/");
    app::testing::RoutedApp routed(std::move(o));
    app::SessionTestAccess::setAccessToken(routed.app->session(), std::string(kToken));
    routed.signIn(1);
    platform::RecordingNotifier notifier;
    auto engine = notifications::NewService(&notifier, {&routed.clock, "/nonexistent-tromvale-bench",
                                                        "/nonexistent-tromvale-bench/bin/tromvale"});
    routed.app->notifications().setService(engine);
    engine->UpdateFocusState(false);
    std::atomic<int> reported{0};
    std::atomic<Steady::rep> lastAt{0};
    routed.desktop.on_event([&](const app::testing::RecordingDesktop::Event& e) {
      if (e.name != "chat:notification-debug") return;
      lastAt.store(Steady::now().time_since_epoch().count());
      reported.fetch_add(1);
    });
    const std::size_t requestsBefore = chat.request_count();
    const int listsBefore = userLists.load();

    const auto start = Steady::now();
    for (int i = 0; i < kMessages; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(kSpread) * i / kMessages);
      routed.route(R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g1","channel_id_str":"5","actor_id":)" +
                   std::to_string(100 + i % kSenders) + R"(,"message_id":"m)" + std::to_string(i) +
                   R"(","data":{"message":{"content":"build is green"}}})");
    }
    const auto sent = Steady::now();
    // Every notification, or a minute of waiting for the rest.
    while (reported.load() < kMessages && Steady::now() - sent < std::chrono::minutes(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto last = Steady::time_point(Steady::duration(lastAt.load()));
    routed.app->shutdown();

    state.counters["requests"] = static_cast<double>(chat.request_count() - requestsBefore);
    state.counters["user_lists"] = userLists.load() - listsBefore;
    state.counters["notifications"] = reported.load();
    state.counters["last_s"] = std::chrono::duration<double>(last - start).count();
    state.counters["lag_ms"] = std::chrono::duration<double, std::milli>(last - sent).count();
  }
}
BENCHMARK(BM_ChannelMessagesFromSendersWithoutAvatars)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
