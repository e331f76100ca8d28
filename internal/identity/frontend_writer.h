#pragma once
// The account-ID rewrite written in one pass (internal to the identity
// library; Marshal, written beside it in frontend_writer.cpp, is the public
// way in).
//
// Marshal's meaning is a round trip: write the value, read it back with exact
// numbers, rewrite its account IDs (normalize) and write it again. The
// writer here produces the same text straight from the value, without the
// intermediate text and tree. Where the round trip would change something
// this writer does not reproduce (raw JSON inside, a record with a repeated
// key, a key that is not ASCII, an ID field holding a list or an object, a
// NaN, nesting near the depth limit), it says so and the caller takes the
// round trip instead.
#include <string>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::identity::detail {

enum class WriteOutcome {
  kWritten,     // `out` holds the text
  kRefused,     // an account ID could not be read: `err` says why
  kUseRoundTrip,  // the value needs the round trip; `out` is unspecified
};

WriteOutcome writeFrontendForm(const json::Value& v, std::string& out, Error& err);

// The round trip itself, the reference the one-pass writer is held to.
struct RoundTrip {
  std::string json;
  Error err;
};
RoundTrip marshalByRoundTrip(const json::Value& v);

}  // namespace tv::identity::detail
