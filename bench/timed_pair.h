#pragma once
// Timing a piece of work against its reference in the same iterations, one
// after the other, so both see the same machine load: the counters give
// each one's mean ("ours_ms", "theirs_ms") and their ratio ("ratio").
#include <benchmark/benchmark.h>

#include <chrono>

namespace tv::bench {

template <class Ours, class Theirs>
void timePair(benchmark::State& state, Ours ours, Theirs theirs) {
  using Steady = std::chrono::steady_clock;
  double oursSeconds = 0;
  double theirsSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    ours();
    const auto t1 = Steady::now();
    theirs();
    const auto t2 = Steady::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    theirsSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = oursSeconds / n * 1e3;
  state.counters["theirs_ms"] = theirsSeconds / n * 1e3;
  state.counters["ratio"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0;
}

}  // namespace tv::bench
