// Reads arbitrary bytes as a direct-message frame: the envelope reader, the
// "dm_chat_event" payload, the direct-message state and the payload helpers
// must never crash, and everything they build must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shared/app_identity.h"
#include "app/direct_messages/envelope.h"
#include "controllers/chat/oto.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace {

// A broken invariant aborts, so the fuzzer records the input as a crash.
void check(bool ok, const char* what) {
  if (!ok) {
    __builtin_printf("dm_fuzz: %s\n", what);
    std::abort();
  }
}

void helpers(const tv::json::Value& v) {
  (void)tv::app::defaultText(&v);
  (void)tv::app::safeInteger(&v);
  (void)tv::app::boolValue(&v);
  (void)tv::app::normalizeChannelIDStr(&v);
  (void)tv::app::toAnySlice(&v);
  (void)tv::app::summarizePollPayload(&v);
  // deepCopyMap must return an object whatever it is given, including arrays, scalars and null.
  tv::json::Value copy = tv::app::deepCopyMap(&v);
  check(copy.is_object(), "deep copy is not an object");
  // Each member's key is also fed in as a value to firstNonEmptyString and as a lookup key to
  // accountReference.
  for (const tv::json::Member& m : v.members()) {
    const tv::json::Value name(m.key());
    (void)tv::app::firstNonEmptyString({&name, &m.value});
    (void)tv::app::accountReference(v, {m.key()});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The dispatcher's log lines would drown the fuzzer's own output.
  static const bool quiet = [] {
    // The function-local static makes this redirect run once per process, not once per input.
    tv::text::set_log_output(std::fopen("/dev/null", "w"));
    return true;
  }();
  (void)quiet;
  // The state is static, so it persists across inputs and each frame runs against whatever earlier
  // frames left behind.
  static tv::chat::DMState state;
  const tv::chat::EventEmitter emit = [](std::string_view, const tv::json::Value& payload) {
    check(tv::json::to_json(payload).has_value(), "event payload is not writable");
  };

  tv::app::ParsedWSMessage p = tv::app::parseReceivedWSMessage(in);
  if (!p.err) {
    check(p.msg.Data.is_object(), "envelope data is not an object");
    check(tv::json::to_json(tv::chat::ToJSON(p.msg)).has_value(), "envelope is not writable");
    check(tv::json::to_json(tv::app::receivedWSMessageEventMap(p.msg)).has_value(), "event map is not writable");
    state.HandleOTOWsMsgs(tv::Context::background(), 1, p.msg, emit);
    // The types the dispatcher knows, on the same envelope.
    for (const char* type : {"chat_read", "oto_history", "chat_message", "online_status", "online_contacts",
                             "self_presence_state"}) {
      // The same envelope is replayed under each listed type, so every one of these handlers meets
      // arbitrary data.
      tv::chat::ReceivedWSMessage m = p.msg;
      m.Type = type;
      state.HandleOTOWsMsgs(tv::Context::background(), 1, m, emit);
    }
  }

  tv::chat::ReceivedWSMessage typed;
  // Only an envelope that decoded without error must be writable as JSON.
  if (!tv::chat::DecodeReceivedWSMessage(in, typed)) {
    check(tv::json::to_json(tv::chat::ToJSON(typed)).has_value(), "decoded envelope is not writable");
  }

  tv::json::Value v;
  // Bytes after the first JSON value are ignored, and the helpers run on the whole value and then
  // on each member value.
  if (!tv::json::decode(in, v, tv::json::Trailing::kIgnore)) {
    helpers(v);
    for (const tv::json::Member& m : v.members()) helpers(m.value);
  }
  return 0;
}
