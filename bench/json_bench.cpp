// Decoding and encoding realistic frames with our JSON value against
// nlohmann::json's and Boost.JSON's own DOMs (default allocators for all).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/json_fixtures.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"

namespace {

// A long-running program's heap has already grown; without this, glibc
// hands the top of the heap back to the kernel between iterations and every
// library pays page faults for its output buffer, which drowns the figures.
const bool steady_heap = [] {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

// Each text is generated once, on the first call, before any timed loop starts. Any index other
// than 0 or 1 returns the presence snapshot.
const std::string& fixture(int which) {
  static const std::string page = tv::bench::history_page();
  static const std::string guilds = tv::bench::guild_list();
  static const std::string presence = tv::bench::presence_snapshot();
  switch (which) {
    case 0:
      return page;
    case 1:
      return guilds;
    default:
      return presence;
  }
}

// The index is not checked: only 0 to 2 are valid, which is exactly the range that TV_FIXTURES
// registers.
const char* fixture_name(int which) {
  static const char* names[] = {"history_page", "guild_list", "presence_snapshot"};
  return names[which];
}

// Bytes processed is iterations times input size for both decoding and encoding, so both report
// throughput of the source text. For example, 50000 bytes over 1000 iterations counts 50000000
// bytes.
void label(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetLabel(fixture_name(static_cast<int>(state.range(0))));
}

void fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

// A truthy result from decode counts as failure. Returning at that point skips label, so a failed
// run reports no bytes.
void BM_Decode_Tv(benchmark::State& state) {
  const std::string& text = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tv::json::Value v;
    if (tv::json::decode(text, v)) return fail(state, "decode failed");
    benchmark::DoNotOptimize(v);
  }
  label(state, text);
}

// nlohmann's parse and Boost's parse both throw on malformed input instead of returning an error
// code, so neither result is checked here.
void BM_Decode_Nlohmann(benchmark::State& state) {
  const std::string& text = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  label(state, text);
}

void BM_Decode_Boost(benchmark::State& state) {
  const std::string& text = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  label(state, text);
}

// The value is decoded once, outside the loop, so only encoding is timed. A fresh string each
// iteration keeps the cost of buffer growth in the figure.
void BM_Encode_Tv(benchmark::State& state) {
  const std::string& text = fixture(static_cast<int>(state.range(0)));
  tv::json::Value v;
  if (tv::json::decode(text, v)) return fail(state, "decode failed");
  for (auto _ : state) {
    std::string out;
    if (tv::json::encode(v, out)) return fail(state, "encode failed");
    benchmark::DoNotOptimize(out);
  }
  label(state, text);
}

void BM_Encode_Nlohmann(benchmark::State& state) {
  const std::string& text = fixture(static_cast<int>(state.range(0)));
  auto v = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  label(state, text);
}

void BM_Encode_Boost(benchmark::State& state) {
  const std::string& text = fixture(static_cast<int>(state.range(0)));
  boost::json::value v = boost::json::parse(text);
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    benchmark::DoNotOptimize(out);
  }
  label(state, text);
}

// Arguments 0 to 2 select the fixtures by index, and results are reported in microseconds.
#define TV_FIXTURES DenseRange(0, 2)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Decode_Tv)->TV_FIXTURES;
BENCHMARK(BM_Decode_Nlohmann)->TV_FIXTURES;
BENCHMARK(BM_Decode_Boost)->TV_FIXTURES;
BENCHMARK(BM_Encode_Tv)->TV_FIXTURES;
BENCHMARK(BM_Encode_Nlohmann)->TV_FIXTURES;
BENCHMARK(BM_Encode_Boost)->TV_FIXTURES;

}  // namespace
