// Direct-message frames: the envelope reader, the "dm_chat_event" payload and
// the state dispatcher (with its events written as JSON, as the framework
// receives them), each against the bare JSON parse of the same frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/direct_messages/envelope.h"
#include "controllers/chat/oto.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace {

// The four frames are built once on first call and shared by all three benchmarks, so each reads
// the same input: a chat message with reactions, a presence update, an online-contacts list and a
// read receipt.
const std::vector<std::string>& frames() {
  static const std::vector<std::string> f = {
      R"({"type":"chat_message","from":"1234567890123","to":987654321,"target_id":987654321,)"
      R"("data":{"message":{"id":881234,"uuid":"5b0e6f1c-3f55-4d7e-9a37-5a3c0f7d2e11","created_by_id":"1234567890123",)"
      R"("contact_id":4411,"content":"See you at the standup tomorrow, bring the notes","content_type":"text",)"
      R"("status":1,"created_at":"2026-12-14T09:12:44.123Z","updated_at":"2026-12-14T09:12:44.123Z",)"
      R"("media":[],"reactions":[{"reaction_key":"thumbs_up","count":2,"reacted_by_me":false}]}}})",
      R"({"type":"online_status","user_id":"1234567890123","status":2})",
      R"({"type":"online_contacts","users":[11,12,13,14,15,16,17,18],"statuses":{"11":1,"12":2,"13":3,"14":4}})",
      R"({"type":"chat_read","from":11,"target_id":12,"uuids":["a1","a2","a3"]})",
  };
  return f;
}

void BM_BareParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& f : frames()) {
      tv::json::Value v;
      // Decoding with trailing input ignored, and nothing more, is the baseline the envelope and
      // state benchmarks are read against; the result goes to DoNotOptimize so the call is kept.
      benchmark::DoNotOptimize(tv::json::decode(f, v, tv::json::Trailing::kIgnore));
    }
  }
  // Each iteration reads all four frames, so items count frames and the rate is frames per second.
  state.SetItemsProcessed(state.iterations() * frames().size());
}
BENCHMARK(BM_BareParse);

void BM_ParseEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& f : frames()) benchmark::DoNotOptimize(tv::app::parseReceivedWSMessage(f));
  }
  state.SetItemsProcessed(state.iterations() * frames().size());
}
BENCHMARK(BM_ParseEnvelope);

void BM_EnvelopeEventsAndState(benchmark::State& state) {
  // The dispatcher's log lines go to /dev/null for the run so writing them stays out of the
  // timings; the nullptr at the end hands logging back.
  tv::text::set_log_output(std::fopen("/dev/null", "w"));
  tv::chat::DMState dm;
  std::size_t bytes = 0;
  // Every emitted event is written as JSON and its size summed, so the writing is timed and not
  // dropped; value_or("") counts a failed write as zero bytes.
  const tv::chat::EventEmitter emit = [&](std::string_view, const tv::json::Value& payload) {
    bytes += tv::json::to_json(payload).value_or("").size();
  };
  for (auto _ : state) {
    for (const std::string& f : frames()) {
      tv::app::ParsedWSMessage p = tv::app::parseReceivedWSMessage(f);
      // Only "chat_message" frames get their event map written; the other three types go straight
      // to the state dispatcher.
      if (p.msg.Type == "chat_message") bytes += tv::json::to_json(tv::app::receivedWSMessageEventMap(p.msg))->size();
      // 987654321 is the same id as the chat frame's "to" and "target_id".
      dm.HandleOTOWsMsgs(tv::Context::background(), 987654321, p.msg, emit);
    }
  }
  // The byte total goes through DoNotOptimize so neither the emitter's writes nor the event-map
  // writes can be removed.
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * frames().size());
  tv::text::set_log_output(nullptr);
}
BENCHMARK(BM_EnvelopeEventsAndState);

}  // namespace
