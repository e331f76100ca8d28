// How a chat-service envelope becomes a call result.
#include "app/shared/chat_envelopes.h"

namespace tv::app {

CallResult chatEnvelopeResult(const identity::MarshalResult& marshalled) {
  // The account-ID pass can refuse an envelope (two forms of one ID that
  // disagree); the call is then rejected with that error.
  if (marshalled.err) return CallResult::failure(marshalled.err.message());
  return CallResult::success(marshalled.json);
}

}  // namespace tv::app
