// The account-ID rewrite of one event payload (writes, reads back, rewrites
// and writes again) on payloads of the sizes events carry.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"

namespace {

// A direct-message frame as the realtime socket delivers it.
constexpr const char* kDMFrame = R"({"type":"dm_chat_event","data":{"message":{
  "message_id":"7d7c0a52-31a4-4a8b-9d7e-0f3f1b2c9a10","sender_id":9007199254740993,
  "sender_id_str":"9007199254740993","receiver_id":"42","content":"see you at 10",
  "created_at":"2026-12-14T12:00:00Z","attachments":[{"uuid":"a1","size":1048576,"ratio":1.50}],
  "metadata":{"user_id":7,"client":"desktop"},"mention_user_ids":[42,43]}},"v":1})";

// The fixture is decoded once, outside the timed loop, so only Event is measured; a fixture that
// fails to parse skips the benchmark with an error.
void BM_EventOfDMFrame(benchmark::State& state) {
  tv::json::Value frame;
  if (tv::json::decode(kDMFrame, frame)) {
    state.SkipWithError("fixture does not parse");
    return;
  }
  // Each iteration runs Event on the same decoded frame; DoNotOptimize keeps the result from being
  // discarded.
  for (auto _ : state) {
    tv::identity::EventResult r = tv::identity::Event(frame);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EventOfDMFrame);

// Builds state.range(0) member objects, each holding a user_id, a name and a role list; the
// benchmark runs with 10 and with 1000 members.
void BM_MarshalOfMemberList(benchmark::State& state) {
  tv::json::Value list = tv::json::Value::array();
  for (int i = 0; i < state.range(0); ++i) {
    list.push_back(tv::json::Value::object({{"user_id", tv::json::Value(1000 + i)},
                                            {"name", tv::json::Value("member")},
                                            {"role_ids", tv::json::Value::array({tv::json::Value(1)})}}));
  }
  for (auto _ : state) {
    tv::identity::MarshalResult r = tv::identity::Marshal(list);
    benchmark::DoNotOptimize(r);
  }
  // Items are counted per member, so throughput reads as members per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MarshalOfMemberList)->Arg(10)->Arg(1000);

}  // namespace
