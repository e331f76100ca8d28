// Reading the card of hostile pages of 1 MiB and of 64 KiB (each shape a
// page reader can be driven hard by, and all of them in one page) against a
// plain page of the same size, in the same run: a smaller page holds less of
// what the reader stops reading at a limit (a title's text, an attribute's
// value), so it shows the cost of reading up to it. Each hostile benchmark
// reports "x_plain": its time per page over the plain page's, the two timed
// in turn just before it, and "within_bound": 1 where that is at most 10, the
// bound every hostile page of 1 MiB or less is read within (a bound, not a
// target: nothing is tuned below it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "app/link_previews/html_preview.h"
#include "app/link_previews/tests/hostile_pages.h"
#include "internal/url/url.h"

namespace {

constexpr std::size_t kPageSize = 1 << 20;
constexpr std::size_t kSmallPageSize = 64 << 10;

const tv::url::Url& base() {
  static const tv::url::Url u = tv::url::parse("https://news.fixture-site.com/today").url;
  return u;
}

void readCard(const std::string& page) {
  tv::app::URLPreview p;
  tv::app::parseHTMLPreview(page, p, base());
  benchmark::DoNotOptimize(p);
}

const std::string& plain(std::size_t size) {
  static std::map<std::size_t, std::string> pages;
  auto it = pages.find(size);
  if (it == pages.end()) it = pages.emplace(size, tv::app::testing::plainPage(size)).first;
  return it->second;
}

// Seconds per read of `page`, one round of reads of about 4 MiB in all.
double secondsPerRead(const std::string& page) {
  const int reads = static_cast<int>(std::max<std::size_t>(4, (4 * kPageSize) / page.size()));
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < reads; ++k) readCard(page);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / reads;
}

constexpr double kBound = 10;

// The hostile page's time per read over the plain page's: the best of
// several rounds of each, taken in turn, so that a change in the machine's
// speed during the run weighs on both alike.
double timesPlain(const std::string& hostile) {
  double plainBest = 1e9;
  double hostileBest = 1e9;
  for (int round = 0; round < 8; ++round) {
    plainBest = std::min(plainBest, secondsPerRead(plain(hostile.size())));
    hostileBest = std::min(hostileBest, secondsPerRead(hostile));
  }
  return hostileBest / plainBest;
}

void BM_PlainPage(benchmark::State& state) {
  for (auto _ : state) readCard(plain(kPageSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageSize));
}

void BM_HostilePage(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(1));
  const auto pages = tv::app::testing::hostilePages(size);
  const auto& hostile = pages[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(hostile.shape);
  const double ratio = timesPlain(hostile.page);
  for (auto _ : state) readCard(hostile.page);
  state.counters["x_plain"] = ratio;
  state.counters["within_bound"] = ratio <= kBound ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void hostileShapes(benchmark::internal::Benchmark* b) {
  const auto count = static_cast<std::int64_t>(tv::app::testing::hostilePages(64).size());
  for (const std::size_t size : {kPageSize, kSmallPageSize}) {
    for (std::int64_t i = 0; i < count; ++i) b->Args({i, static_cast<std::int64_t>(size)});
  }
}

}  // namespace

BENCHMARK(BM_PlainPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePage)->Apply(hostileShapes)->Unit(benchmark::kMillisecond);
