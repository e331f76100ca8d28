// What the upload and download benchmarks share: running curl (and other
// programs) as the yardstick, timing our upload and curl's in the same
// iterations (so the ratio comes from one run), and the peak resident size
// an upload or download adds.
#pragma once

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tv::bench {

inline constexpr std::int64_t kMiB = 1 << 20;

// Runs the program args[0] (found on the search path) with `args` and says
// whether it exited 0.
inline bool runProgram(std::vector<std::string> args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each iteration uploads `size` bytes with `ours` and then with `curl`; the
// counters give both throughputs and ours as a share of curl's.
template <class Ours, class Curl>
void timeAgainstCurl(benchmark::State& state, std::int64_t size, Ours ours, Curl curl) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, curlTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!ours()) state.SkipWithError("upload failed");
    auto t1 = Clock::now();
    if (!curl()) state.SkipWithError("curl failed");
    auto t2 = Clock::now();
    oursTime += t1 - t0;
    curlTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double oursSec = std::chrono::duration<double>(oursTime).count() / n;
  const double curlSec = std::chrono::duration<double>(curlTime).count() / n;
  state.counters["ours_MiB_per_s"] = static_cast<double>(size) / kMiB / oursSec;
  state.counters["curl_MiB_per_s"] = static_cast<double>(size) / kMiB / curlSec;
  // Our throughput as a share of curl's (1 = as fast).
  state.counters["throughput_ratio"] = curlSec / oursSec;
}

// Peak resident memory (VmHWM) after resetting it.
inline long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
inline bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

// The most the peak resident size grew over one `upload`, kept in `growth`
// across iterations; false (and the benchmark skipped) when the peak cannot
// be reset.
template <class Upload>
bool measurePeakGrowth(benchmark::State& state, long& growth, Upload upload) {
  if (!resetPeak()) {
    state.SkipWithError("cannot reset the peak resident size");
    return false;
  }
  const long before = peakKiB();
  if (!upload()) state.SkipWithError("upload failed");
  growth = std::max(growth, peakKiB() - before);
  return true;
}

}  // namespace tv::bench
