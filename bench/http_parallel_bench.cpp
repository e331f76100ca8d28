// Fifty small GETs sent at once against the same fifty sent one after
// another on a warm connection, to a private nginx over HTTPS on loopback.
// Each iteration measures both, so the ratio comes from one run; the
// connections nginx saw are reported beside it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/net/http.h"
#include "tests/support/nginx_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 50;

bool get(tv::net::Client& client, const std::string& url) {
  tv::net::Request req;
  req.url = url;
  tv::net::HttpResult r = client.send(tv::Context::background(), req);
  if (r.err) return false;
  std::string body;
  return !r.response.read_all(body, 1 << 16) && r.response.status == 200;
}

void BM_ParallelAgainstSequentialGets(benchmark::State& state) {
  const bool http2 = state.range(0) != 0;
  tv::testing::NginxOptions no;
  no.http2 = http2;
  tv::testing::NginxServer nginx(no);
  nginx.put_file("/small.json", "{\"ok\":true}");
  const std::string url = nginx.url("/small.json");

  tv::net::TransportOptions o;
  o.extra_ca_file = nginx.ca_file();
  o.proxy_from_environment = false;
  o.http2 = http2;
  tv::net::Client client({.transport = std::make_shared<tv::net::CurlTransport>(o)});
  if (!get(client, url)) {
    state.SkipWithError("the warm-up request failed");
    return;
  }

  // The parallel callers exist before the clock starts, as a worker pool's
  // threads do.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::barrier sync(kCalls + 1);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&] {
      for (;;) {
        sync.arrive_and_wait();
        if (stop.load()) return;
        if (!get(client, url)) failures.fetch_add(1);
        sync.arrive_and_wait();
      }
    });
  }

  Clock::duration sequential{}, parallel{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      if (!get(client, url)) failures.fetch_add(1);
    }
    auto t1 = Clock::now();
    sync.arrive_and_wait();  // go
    sync.arrive_and_wait();  // all done
    auto t2 = Clock::now();
    sequential += t1 - t0;
    parallel += t2 - t1;
  }
  stop.store(true);
  sync.arrive_and_wait();
  for (auto& t : callers) t.join();

  if (failures.load() > 0) state.SkipWithError("some requests failed");
  const double n = static_cast<double>(state.iterations());
  using Ms = std::chrono::duration<double, std::milli>;
  state.counters["sequential_ms"] = Ms(sequential).count() / n;
  state.counters["parallel_ms"] = Ms(parallel).count() / n;
  state.counters["parallel_to_sequential"] = Ms(parallel).count() / Ms(sequential).count();
  nginx.wait_for_log(static_cast<std::size_t>(1 + 2 * kCalls * n));
  state.counters["connections"] = static_cast<double>(nginx.connections());
}

BENCHMARK(BM_ParallelAgainstSequentialGets)->ArgName("http2")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
