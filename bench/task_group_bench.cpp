// The footprint a long-lived task group leaves after many short tasks: the
// process's memory mappings and resident size after 10,000 tasks, each as a
// ratio to the same reading after 10 (goal: both close to 1; threads kept
// after their task ended add a stack and a guard page each).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

#include "internal/core/task_group.h"

namespace {

std::size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// Resident set in KiB, from the process's status.
std::size_t residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Spawns `n` short tasks, a few at a time as a program's events come, and
// waits until none runs.
void runShortTasks(tv::TaskGroup& group, int n, std::atomic<long>& done) {
  for (int i = 0; i < n; ++i) {
    group.spawn("short", [&done](const tv::Context&) { done.fetch_add(1); });
    if (i % 8 == 7) {
      while (group.running() > 0) std::this_thread::yield();
    }
  }
  while (group.running() > 0) std::this_thread::yield();
}

void BM_TaskGroupFootprintAfterShortTasks(benchmark::State& state) {
  const int many = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tv::TaskGroup group;
    std::atomic<long> done{0};
    runShortTasks(group, 10, done);
    const double maps10 = static_cast<double>(mappings());
    const double rss10 = static_cast<double>(residentKiB());
    runShortTasks(group, many - 10, done);
    const double mapsMany = static_cast<double>(mappings());
    const double rssMany = static_cast<double>(residentKiB());
    group.join();
    state.counters["maps_after_10"] = maps10;
    state.counters["maps_after_many"] = mapsMany;
    state.counters["maps_ratio"] = mapsMany / maps10;
    state.counters["rss_kib_after_10"] = rss10;
    state.counters["rss_kib_after_many"] = rssMany;
    state.counters["rss_ratio"] = rssMany / rss10;
    benchmark::DoNotOptimize(done.load());
  }
}
BENCHMARK(BM_TaskGroupFootprintAfterShortTasks)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
