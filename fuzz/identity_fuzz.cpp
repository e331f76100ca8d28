// Reads arbitrary bytes as a payload and checks the account-ID rules against
// themselves: Parse accepts exactly the canonical texts; a payload that can
// be rewritten reads back as one that rewrites to the same bytes (the rewrite
// is idempotent), Event agrees with Marshal, and a refusal is one of the
// rules' own errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/userid/userid.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    __builtin_printf("identity_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  tv::userid::IDResult id = tv::userid::Parse(in);
  if (!id.err) {
    check(id.id >= 1 && id.id <= tv::userid::kMaxID, "Parse gave an ID out of range");
    check(tv::userid::Text(id.id) == in, "Parse accepted a text that is not canonical");
  }

  tv::json::Value v;
  if (tv::identity::Decode(in, v)) return 0;
  tv::identity::MarshalResult first = tv::identity::Marshal(v);
  tv::identity::EventResult event = tv::identity::Event(v);
  check(static_cast<bool>(first.err) == static_cast<bool>(event.err), "Marshal and Event disagree on failure");
  if (first.err) {
    check(first.err.is(tv::userid::invalid_error()) || first.err.is(tv::userid::conflicting_error()) ||
              first.err.is(tv::json::parse_error(tv::json::ParseCode::kTooDeep)),
          "unexpected refusal");
    return 0;
  }
  check(tv::json::to_json(event.payload) == first.json, "Event is not Marshal read back");

  tv::json::Value again;
  check(!tv::identity::Decode(first.json, again), "rewritten payload does not read back");
  tv::identity::MarshalResult second = tv::identity::Marshal(again);
  check(!second.err, "rewritten payload is refused by a second rewrite");
  check(second.json == first.json, "rewrite is not idempotent");
  return 0;
}
