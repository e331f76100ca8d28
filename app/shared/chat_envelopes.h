#pragma once
// What the chat-service operations of every area share: how an envelope
// becomes a call result.
#include <optional>

#include "controllers/tessik/request.h"
#include "internal/identity/account_ids.h"
#include "internal/net/http.h"
#include "platform/bindings.h"

namespace tv::app {

using platform::CallResult;

// An envelope's JSON form as the call result ("null" for no envelope); a
// form that cannot be made rejects the call with its error.
CallResult chatEnvelopeResult(const identity::MarshalResult& marshalled);

template <rows::Shape P>
CallResult envelopeResult(const std::optional<tessik::Response<P>>& envelope) {
  return chatEnvelopeResult(tessik::marshal<P>(envelope ? &*envelope : nullptr));
}
template <rows::Shape P>
CallResult envelopeResult(const tessik::Response<P>& envelope) {
  return chatEnvelopeResult(envelope.marshal());
}

// What a caller hands the front end of a chat-service call: the envelope
// with the error's text copied in when both came back; nothing when the
// call failed before any answer.
template <rows::Shape P>
std::optional<tessik::Response<P>> envelopeWithError(tessik::Result<P> r) {
  if (r.envelope && r.err) r.envelope->error = r.err.message();
  return std::move(r.envelope);
}

}  // namespace tv::app
