// Reading the card of hostile 1 MiB pages (each shape a page reader can be
// driven hard by, and all of them in one page) against a plain page of the
// same size, in the same run. Each hostile benchmark reports "x_plain": its
// time per page over the plain page's, the two timed in turn just before it;
// the goal is at most 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/link_previews/html_preview.h"
#include "app/link_previews/tests/hostile_pages.h"
#include "internal/url/url.h"

namespace {

constexpr std::size_t kPageSize = 1 << 20;

const tv::url::Url& base() {
  static const tv::url::Url u = tv::url::parse("https://news.fixture-site.com/today").url;
  return u;
}

void readCard(const std::string& page) {
  tv::app::URLPreview p;
  tv::app::parseHTMLPreview(page, p, base());
  benchmark::DoNotOptimize(p);
}

const std::string& plain() {
  static const std::string page = tv::app::testing::plainPage(kPageSize);
  return page;
}

// Seconds per read of `page`, one round of a few reads.
double secondsPerRead(const std::string& page) {
  constexpr int kReads = 4;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kReads; ++k) readCard(page);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / kReads;
}

// The hostile page's time per read over the plain page's: the best of
// several rounds of each, taken in turn, so that a change in the machine's
// speed during the run weighs on both alike.
double timesPlain(const std::string& hostile) {
  double plainBest = 1e9;
  double hostileBest = 1e9;
  for (int round = 0; round < 8; ++round) {
    plainBest = std::min(plainBest, secondsPerRead(plain()));
    hostileBest = std::min(hostileBest, secondsPerRead(hostile));
  }
  return hostileBest / plainBest;
}

void BM_PlainPage(benchmark::State& state) {
  for (auto _ : state) readCard(plain());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageSize));
}

void BM_HostilePage(benchmark::State& state) {
  const auto pages = tv::app::testing::hostilePages(kPageSize);
  const auto& hostile = pages[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(hostile.shape);
  const double ratio = timesPlain(hostile.page);
  for (auto _ : state) readCard(hostile.page);
  state.counters["x_plain"] = ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageSize));
}

void hostileShapes(benchmark::internal::Benchmark* b) {
  const auto count = static_cast<std::int64_t>(tv::app::testing::hostilePages(64).size());
  for (std::int64_t i = 0; i < count; ++i) b->Arg(i);
}

}  // namespace

BENCHMARK(BM_PlainPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePage)->Apply(hostileShapes)->Unit(benchmark::kMillisecond);
