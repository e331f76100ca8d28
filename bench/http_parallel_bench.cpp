// Fifty small GETs sent at once against the same fifty sent one after
// another on a warm connection, to a private nginx over HTTPS on loopback,
// directly and through a relay that gives the path a round-trip time.
// Each iteration measures both, so the ratio comes from one run; the
// connections nginx saw are reported beside it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/net/dial.h"
#include "internal/net/http.h"
#include "tests/support/delay_relay.h"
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

// Times the pair against a warm client: `kCalls` GETs one after another,
// then the same calls at once from a standing pool of caller threads. Sets
// the ratio and the connections nginx saw as counters; with `report_first`
// also the first parallel batch alone, the one that opens the connections
// beyond the warm one.
void measure_pair(benchmark::State& state, tv::net::Client& client, const std::string& url,
                  const tv::testing::NginxServer& nginx, bool report_first = false) {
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

  Clock::duration sequential{}, parallel{}, first_parallel{};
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
    if (parallel == Clock::duration::zero()) first_parallel = t2 - t1;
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
  if (report_first) state.counters["first_parallel_ms"] = Ms(first_parallel).count();
  nginx.wait_for_log(static_cast<std::size_t>(1 + 2 * kCalls * n));
  state.counters["connections"] = static_cast<double>(nginx.connections());
}

tv::net::TransportOptions transport_options(const tv::testing::NginxServer& nginx, bool http2) {
  tv::net::TransportOptions o;
  o.extra_ca_file = nginx.ca_file();
  o.proxy_from_environment = false;
  o.http2 = http2;
  return o;
}

// A private nginx speaking HTTP/2 or HTTP/1.1 that serves the small file
// every call fetches.
std::unique_ptr<tv::testing::NginxServer> small_file_server(bool http2) {
  tv::testing::NginxOptions no;
  no.http2 = http2;
  auto nginx = std::make_unique<tv::testing::NginxServer>(no);
  nginx->put_file("/small.json", "{\"ok\":true}");
  return nginx;
}

// Bare loopback: a round trip of tens of microseconds, so both runs are
// bound by the CPU work of each request.
void BM_ParallelAgainstSequentialGets(benchmark::State& state) {
  const bool http2 = state.range(0) != 0;
  const auto server = small_file_server(http2);
  tv::testing::NginxServer& nginx = *server;
  const std::string url = nginx.url("/small.json");

  tv::net::Client client({.transport = std::make_shared<tv::net::CurlTransport>(transport_options(nginx, http2))});
  measure_pair(state, client, url, nginx);
}

// The same pair over a path with a real round-trip time: every connection
// is dialed to a relay that holds each chunk for the one-way delay (in
// microseconds) before passing it on to nginx, in both directions. The URL
// still names nginx, so TLS checks nginx's certificate as before.
void BM_ParallelAgainstSequentialGetsOverDelay(benchmark::State& state) {
  const bool http2 = state.range(0) != 0;
  const auto server = small_file_server(http2);
  tv::testing::NginxServer& nginx = *server;
  const std::string url = nginx.url("/small.json");
  tv::testing::DelayRelay relay(
      {.upstream_port = nginx.port(), .one_way_delay = std::chrono::microseconds(state.range(1))});

  tv::net::TransportOptions o = transport_options(nginx, http2);
  o.dial = [&relay](const tv::Context& ctx, const std::string&, std::uint16_t) {
    return tv::net::connect_address(ctx, tv::net::IpAddress::v4(127, 0, 0, 1), relay.port(), tv::net::DialOptions{});
  };
  tv::net::Client client({.transport = std::make_shared<tv::net::CurlTransport>(o)});
  measure_pair(state, client, url, nginx, true);
}

BENCHMARK(BM_ParallelAgainstSequentialGets)->ArgName("http2")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// A LAN: 1 ms round trip.
BENCHMARK(BM_ParallelAgainstSequentialGetsOverDelay)
    ->ArgNames({"http2", "one_way_us"})
    ->Args({1, 500})
    ->Args({0, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Broadband: 20 ms round trip, so one iteration lasts over a second; three
// of them, the first of which opens the connections a parallel batch needs.
BENCHMARK(BM_ParallelAgainstSequentialGetsOverDelay)
    ->ArgNames({"http2", "one_way_us"})
    ->Args({1, 10000})
    ->Args({0, 10000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
