// Parallel requests of one transport share their connections, counted where
// the servers see them: nginx logs each request's connection, the scripted
// service counts what it accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "internal/net/http.h"
#include "tests/support/eventually.h"
#include "tests/support/https_server.h"
#include "tests/support/nginx_server.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;
using tv::testing::HttpsServer;
using tv::testing::NginxOptions;
using tv::testing::NginxServer;
using tv::testing::ScriptedResponse;

std::shared_ptr<CurlTransport> transport_to(const std::string& ca_file, bool http2) {
  TransportOptions o;
  o.extra_ca_file = ca_file;
  o.proxy_from_environment = false;
  o.http2 = http2;
  return std::make_shared<CurlTransport>(std::move(o));
}

// Runs fn(0..n-1) on n threads released together.
void in_parallel(int n, const std::function<void(int)>& fn) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      fn(i);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
}

// A GET read to its end; the body, or "error: ..." when anything failed.
std::string get(Client& client, const std::string& url, const Context& ctx = Context::background()) {
  Request req;
  req.url = url;
  HttpResult r = client.send(ctx, req);
  if (r.err) return "error: " + r.err.message();
  std::string body;
  if (Error err = r.response.read_all(body, 1 << 22)) return "error: " + err.message();
  if (r.response.status != 200) return "error: status " + std::to_string(r.response.status);
  return body;
}

const std::string kSmall = "a small answer\n";

NginxOptions nginx_options(bool http2) {
  NginxOptions o;
  o.http2 = http2;
  o.server_config = "    location = /refused { return 403 \"refused by the test\\n\"; }\n";
  return o;
}

struct Protocol {
  const char* name;
  bool http2;
  const char* logged;  // $server_protocol
  // Connections nginx may see for two batches of 20 parallel calls.
  std::size_t max_connections;
};

class SharedConnections : public ::testing::TestWithParam<Protocol> {};

TEST_P(SharedConnections, ParallelCallsShareConnections) {
  const Protocol& p = GetParam();
  NginxServer nginx(nginx_options(p.http2));
  nginx.put_file("/small.txt", kSmall);
  Client client({.transport = transport_to(nginx.ca_file(), p.http2)});
  constexpr int kCalls = 20;
  for (int batch = 0; batch < 2; ++batch) {
    std::vector<std::string> bodies(kCalls);
    in_parallel(kCalls, [&](int i) { bodies[i] = get(client, nginx.url("/small.txt")); });
    for (const auto& b : bodies) EXPECT_EQ(b, kSmall);
  }
  ASSERT_TRUE(nginx.wait_for_log(2 * kCalls));
  for (const auto& r : nginx.log()) EXPECT_EQ(r.protocol, p.logged);
  // HTTP/2 multiplexes every call on one connection; HTTP/1.1 needs one
  // per call in flight, and the second batch finds them pooled.
  EXPECT_LE(nginx.connections(), p.max_connections);
  EXPECT_GE(nginx.connections(), 1u);
}

// Refused, abandoned and cancelled calls among good ones: none of them
// takes the shared connection down for the others.
TEST_P(SharedConnections, FailedCallsDoNotPoisonTheConnection) {
  const Protocol& p = GetParam();
  NginxServer nginx(nginx_options(p.http2));
  nginx.put_file("/small.txt", kSmall);
  nginx.put_file("/big.bin", std::string(1 << 20, 'b'));
  nginx.put_file("/after.txt", kSmall);
  Client client({.transport = transport_to(nginx.ca_file(), p.http2)});
  constexpr int kCalls = 20;
  std::vector<std::string> outcome(kCalls);
  // Call 1 holds its abandoned body open from before any other call starts
  // until all of them ended, so every call of the batch finds the
  // connection in use. (An idle connection with bytes of reset streams
  // still arriving is one curl takes for dead: on a loaded machine a call
  // that began only after all others had ended would have dialed anew, as
  // the calls after the batch may.)
  constexpr int kHolder = 1;
  std::latch holder_answered(1);
  std::latch others_ended(kCalls - 1);
  in_parallel(kCalls, [&](int i) {
    if (i != kHolder) holder_answered.wait();
    Request req;
    switch (i % 4) {
      case 0: {  // refused, closed unread
        req.url = nginx.url("/refused");
        HttpResult r = client.send(Context::background(), req);
        outcome[i] = r.err ? "error: " + r.err.message() : std::to_string(r.response.status);
        break;
      }
      case 1: {  // a large body abandoned after a few bytes
        req.url = nginx.url("/big.bin");
        HttpResult r = client.send(Context::background(), req);
        if (i == kHolder) holder_answered.count_down();
        std::string some;
        outcome[i] = r.err ? "error: " + r.err.message()
                           : (r.response.read_at_most(100, some) ? "read failed" : std::to_string(some.size()));
        if (i == kHolder) others_ended.wait();
        break;
      }
      case 2: {  // cancelled while its body is read
        auto [ctx, cancel] = with_cancel(Context::background());
        req.url = nginx.url("/big.bin");
        HttpResult r = client.send(ctx, req);
        cancel();
        std::string body;
        Error err = r.err ? r.err : r.response.read_all(body, 1 << 22);
        outcome[i] = err.is(context_canceled()) ? "cancelled" : "not cancelled: " + err.message();
        break;
      }
      default:
        outcome[i] = get(client, nginx.url("/small.txt"));
    }
    if (i != kHolder) others_ended.count_down();
  });
  const std::string want[] = {"403", "100", "cancelled", kSmall};
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(outcome[i], want[i % 4]) << "call " << i;

  std::vector<std::string> after(kCalls);
  in_parallel(kCalls, [&](int i) { after[i] = get(client, nginx.url("/after.txt")); });
  for (const auto& b : after) EXPECT_EQ(b, kSmall);
  if (p.http2) {
    // Each batch goes over one connection: the failures share it with the
    // good calls, and the calls after them share one again. (Whether that
    // is the first batch's connection is curl's call: it drops an idle
    // connection that still has bytes of reset streams arriving.)
    ASSERT_TRUE(nginx.wait_for_log(2 * kCalls));
    std::set<long> first, second;
    for (const auto& r : nginx.log()) (r.uri == "/after.txt" ? second : first).insert(r.connection);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SharedConnections,
                         ::testing::Values(Protocol{"http2", true, "HTTP/2.0", 1},
                                           Protocol{"http1", false, "HTTP/1.1", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// libcurl 7.88 can take the answers of several HTTP/2 streams off the
// connection in one read and then name nothing to wait for. Batch after
// batch of parallel calls must still end without the engine's poll running
// out. The poll's limit is set far above anything a loaded machine adds to
// a batch, so a batch that waited for it stands out from a slow one.
// The engine threads of this process, by the name they carry.
int engine_threads() {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "http-engine") ++n;
  }
  return n;
}

// A client made at start-up costs nothing until it is used; its first
// requests, made from several threads at once, start one engine between
// them, and the engine ends with the transport.
TEST(LazyEngine, FirstRequestsFromManyThreadsStartOneEngine) {
  NginxServer nginx(nginx_options(true));
  nginx.put_file("/small.txt", kSmall);
  const int before = engine_threads();
  {
    Client client({.transport = transport_to(nginx.ca_file(), true)});
    EXPECT_EQ(engine_threads(), before) << "an engine started before any request";
    constexpr int kCalls = 8;
    std::vector<std::string> bodies(kCalls);
    in_parallel(kCalls, [&](int i) { bodies[i] = get(client, nginx.url("/small.txt")); });
    for (const auto& b : bodies) EXPECT_EQ(b, kSmall);
    EXPECT_EQ(engine_threads(), before + 1);
  }
  // The thread's entry in /proc goes a moment after the join.
  EXPECT_TRUE(tv::testing::eventually([&] { return engine_threads() == before; }));
}

TEST(SharedConnectionsHttp2, BatchesNeverWaitOutTheEnginesPoll) {
  constexpr auto kPollLimit = 30s;
  NginxServer nginx(nginx_options(true));
  nginx.put_file("/small.txt", kSmall);
  TransportOptions o;
  o.extra_ca_file = nginx.ca_file();
  o.proxy_from_environment = false;
  o.engine_poll_limit = kPollLimit;
  Client client({.transport = std::make_shared<CurlTransport>(std::move(o))});
  ASSERT_EQ(get(client, nginx.url("/small.txt")), kSmall);
  // The callers stay between batches, as a worker pool's threads do.
  constexpr int kCalls = 50;
  constexpr int kBatches = 150;
  std::barrier sync(kCalls + 1);
  std::vector<std::string> bodies(kCalls);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      for (int batch = 0; batch < kBatches; ++batch) {
        sync.arrive_and_wait();
        bodies[i] = get(client, nginx.url("/small.txt"));
        sync.arrive_and_wait();
      }
    });
  }
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    const auto took = std::chrono::steady_clock::now() - start;
    for (const auto& b : bodies) EXPECT_EQ(b, kSmall) << "batch " << batch;
    EXPECT_LT(took, kPollLimit / 2) << "batch " << batch << " waited for the engine's poll to run out";
  }
  for (auto& t : callers) t.join();
}

// A refused reply's body is small: it is read and thrown away so that the
// connection serves the next call. A large one is not worth reading: its
// connection is closed.
TEST(RefusedReplies, SmallBodiesKeepTheConnectionLargeOnesDoNot) {
  HttpsServer server;
  server.set_handler([](const tv::testing::RecordedRequest& req) {
    ScriptedResponse r;
    r.status = 403;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = req.path == "/large" ? std::string(1 << 20, 'x') : "{\"error\":\"" + std::string(2000, 'n') + "\"}";
    return r;
  });
  TransportOptions o;
  o.extra_ca_file = server.ca_file();
  o.proxy_from_environment = false;
  Client client({.transport = std::make_shared<CurlTransport>(o)});
  auto refused = [&](const char* path) {
    Request req;
    req.url = server.url(path);
    HttpResult r = client.send(Context::background(), req);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.response.status, 403);
    r.response.close();  // unread, as callers do with a refused status
  };
  for (int i = 0; i < 100; ++i) refused("/small");
  EXPECT_EQ(server.connections_accepted(), 1);
  for (int i = 0; i < 3; ++i) refused("/large");
  refused("/small");
  // Each large body cost its connection; the next call opened a new one.
  EXPECT_EQ(server.connections_accepted(), 4);
}

}  // namespace
}  // namespace tv::net
