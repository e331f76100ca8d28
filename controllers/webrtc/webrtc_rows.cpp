#include "controllers/webrtc/webrtc_rows.h"

#include <optional>

#include "controllers/Auth/account_rows.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::webrtc {
namespace {

// The error keeps what it wraps: a caller may ask whether it was sent.
rows::Outcome failed(rows::Outcome out, Error err) {
  out.error = err.message();
  out.err = std::move(err);
  return out;
}
rows::Outcome failed(rows::Outcome out, std::string text) { return failed(std::move(out), Error(std::move(text))); }

// The reply's own reason where it gives one: a non-empty "details" text.
std::optional<std::string> detailsOf(const json::Value& reply) {
  const json::Value* details = reply.is_object() ? reply.get("details") : nullptr;
  std::optional<std::string_view> text = details ? details->as_string() : std::nullopt;
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

void setHeaders(Reading reading, net::Headers& headers) {
  switch (reading) {
    case Reading::kCallRead:
      headers.remove("Content-Type");
      break;
    case Reading::kReadMark:
    case Reading::kMeetingRoom:
      headers.remove("Accept");
      headers.set("Content-Type", "application/json");
      break;
    case Reading::kMeetingNotice:
      headers.remove("Accept");
      headers.set("Content-Type", "application/json");
      headers.set("Accept-Language", "en");
      break;
    case Reading::kRoom:
    case Reading::kCallStart:
    case Reading::kCall:
      headers.set("Content-Type", "application/json");
      break;
  }
}

// A failure to send, named by the step where the reading names one.
Error sendFailure(Reading reading, Error err) {
  if (reading != Reading::kMeetingRoom) return err;
  const std::string prefix = err.is(net::invalid_request_error()) ? "create room request: " : "create room: ";
  return Error::wrap(prefix + err.message(), err);
}

rows::Outcome readMeetingRoom(const OperationRow& row, net::Response& reply, rows::Outcome out) {
  if (!auth::acceptedStatus(row, reply.status)) {
    reply.close();
    return failed(std::move(out), rows::failureText(row, reply.status));
  }
  std::string body;
  Error err = reply.read_all(body, kMeetingRoomReplyBytes);
  reply.close();
  if (err) {
    const std::string step = err.is(net::body_too_large_error()) ? "decode room response: " : "read room response: ";
    return failed(std::move(out), Error::wrap(step + err.message(), err));
  }
  json::Value decoded;
  json::Value payload;
  err = userid::Decode(body, decoded);
  if (!err) err = row.payload.decode(decoded, payload);
  if (err) return failed(std::move(out), Error::wrap("decode room response: " + err.message(), err));
  out.response = std::move(payload);
  return out;
}

// The outcome every call of `row` starts from.
rows::Outcome answered(const OperationRow& row) {
  rows::Outcome out;
  out.answered = true;
  out.response = row.payload.empty();
  return out;
}

// The row's log line of a call that was not rejected, written once: after
// its reply was read, or after it failed to be built or to go out.
rows::Outcome logged(const OperationRow& row, rows::Outcome out) {
  if (!row.logName.empty()) {
    text::log_print(std::string(row.logName) + " status=" + std::to_string(out.status) +
                    " err=" + (out.err ? out.err.message() : std::string("<nil>")));
  }
  return out;
}

rows::Outcome outcomeOf(const OperationRow& row, net::Response& reply) {
  const Reading reading = readingOf(row);
  rows::Outcome out = answered(row);
  out.status = reply.status;
  if (reading == Reading::kMeetingRoom) return readMeetingRoom(row, reply, std::move(out));
  const bool accepted = auth::acceptedStatus(row, reply.status);
  if (row.payload.decode == nullptr || (reading == Reading::kRoom && !accepted)) {
    reply.close();
    if (!accepted) return failed(std::move(out), rows::failureText(row, reply.status));
    out.response = json::Value(true);
    return out;
  }

  json::Value payload;
  Error err = auth::readPayload(row, reply, payload);
  if (!err) out.response = std::move(payload);
  if (err && (accepted || reading == Reading::kReadMark)) {
    // The decoder's texts are fixed: they never quote the body.
    if (reading == Reading::kRoom) text::log_print("Error decoding Room create response: " + err.message());
    return failed(std::move(out), err.message());
  }
  if (accepted) return out;
  std::optional<std::string> details;
  if (reading == Reading::kCallRead || reading == Reading::kCallStart) details = detailsOf(out.response);
  return failed(std::move(out), details ? *details : rows::failureText(row, reply.status));
}

}  // namespace

Error detail::untyped(const json::Value& reply, json::Value& out) {
  out = reply;
  return {};
}

std::optional<rows::Outcome> webrtcRequest(const rows::Exchange& x, net::Request& request) {
  const OperationRow& row = x.row;
  rows::PreparedRequest prepared = x.request;
  if (prepared.body && row.body) {
    if (Error err = row.body(*prepared.body)) {
      // Rejected like an argument of the wrong type: nothing logged.
      rows::Outcome rejected;
      rejected.rejected = err;
      return rejected;
    }
  }
  // A request that cannot be built is refused before anything is sent.
  if (Error err = rows::buildRequest(row, prepared, request)) {
    Error unbuilt = Error::wrap(err.message(), net::invalid_request_error());
    return logged(row, failed(answered(row), sendFailure(readingOf(row), std::move(unbuilt))));
  }
  setHeaders(readingOf(row), request.headers);
  return std::nullopt;
}

rows::Outcome webrtcUnsent(const rows::Exchange& x, const Error& err) {
  return logged(x.row, failed(answered(x.row), sendFailure(readingOf(x.row), err)));
}

rows::Outcome webrtcRead(const rows::Exchange& x, net::Response& reply) {
  return logged(x.row, outcomeOf(x.row, reply));
}

rows::Outcome webrtcRefusal(const OperationRow& row, std::int64_t status, std::string message) {
  return rows::answeredFailure(status, std::move(message), row.payload.empty());
}

std::string normalizeCallType(std::string_view callType) {
  return text::to_lower(text::trim(callType)) == "video" ? "video" : "audio";
}

}  // namespace tv::webrtc
