/*
 * Implements the chat service's codec. chatRequest turns a prepared request into a net::Request,
 * encoding the body, checking method and URL and setting the headers, or returns an unanswered
 * outcome with nothing sent. chatUnsent logs a transport failure. chatRead parses Retry-After
 * before readReply decodes the reply, and keeps a non-zero wait in the outcome's meta, which
 * retryAfterOf reads and chatWrite puts into the envelope. Drive-share log lines are filled only
 * for endpoints that shouldLogDriveShareEndpoint accepts. localAnswer and failedWith build or
 * amend outcomes outside a request.
 */
#include "controllers/tessik/operations.h"

#include <algorithm>

#include "internal/json/write.h"
#include "internal/text/format.h"

namespace tv::tessik {

namespace {

// The drive and attachment calls' log lines keep the name they have always
// had in the logs.
constexpr std::string_view kLogPrefix = "[drive-share] tessik.doJSON";

// An HTTP method must be a non-empty token: printable ASCII 33–126 with no separator characters.
// "GET" passes; "GE T" fails at the space (32), and "" fails at once.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// What the program answers itself: written by the chat codec, never sent.
constexpr OperationRow kLocalAnswer =
    OperationRow("LocalAnswer", "GET", "%s", {}, {}, Shape::kObject, kChatService);

// Whether the reply's Retry-After reaches the envelope: not for rows that
// say so, nor for truth values read from an object body, whose envelope
// keeps only the status and the error.
bool readsRetryAfter(const OperationRow& row) {
  // A row's kIgnoresRetryAfter rule wins first; otherwise only boolean rows read under kObjectBody
  // leave the header unread.
  if (row.codecRule == kIgnoresRetryAfter) return false;
  return !(row.shape == Shape::kBool && row.boolRule == rows::BoolRule::kObjectBody);
}

// An outcome with only its row and error set: no status and no response.
rows::Outcome unanswered(const OperationRow& row, Error err) {
  rows::Outcome out;
  out.row = &row;
  out.err = std::move(err);
  return out;
}

// The drive-share log of a call: only for the endpoints it follows.
ReplyLog replyLog(const rows::Exchange& x) {
  ReplyLog log;
  // The prefix, method and endpoint are filled only for logged endpoints; otherwise the log stays
  // disabled and empty.
  log.enabled = shouldLogDriveShareEndpoint(x.request.url);
  if (log.enabled) {
    log.prefix = std::string(kLogPrefix);
    log.method = " method=" + std::string(x.row.method);
    log.endpoint = safeEndpointForLog(x.request.url);
  }
  return log;
}

}  // namespace

std::optional<rows::Outcome> chatRequest(const rows::Exchange& x, net::Request& request) {
  const OperationRow& row = x.row;
  const rows::PreparedRequest& req = x.request;
  // kAny rows are refused before any log line or header is written.
  if (row.shape == Shape::kAny) {
    return unanswered(row, Error("tessik." + std::string(row.name) + ": the chat service answers no such payload"));
  }
  const ReplyLog log = replyLog(x);
  const std::string expected = formatExpected(row.expected);

  // A pre-encoded body brings its own content type; a JSON body keeps application/json, and so
  // does a request with no body.
  std::string contentType = "application/json";
  if (req.encodedBody || req.body) {
    std::string body;
    if (req.encodedBody) {
      body = *req.encodedBody;
      contentType = req.contentType;
    } else if (Error err = json::encode(*req.body, body)) {
      logReply(log, "marshal failed", text::sprintf(" err=%v", err));
      return unanswered(row, err);
    }
    // payload_bytes is the length of the encoded body, e.g. 4 for a null body sent as "null".
    logReply(log, "request", text::sprintf(" expected=%s payload_bytes=%d", expected, body.size()));
    request.body = net::RequestBody::from_string(std::move(body));
  } else {
    logReply(log, "request", text::sprintf(" expected=%s", expected));
  }

  Error err;
  // The method is checked before the URL, so only the first failure is reported. The body already
  // set on `request` is never sent, because an outcome is returned.
  if (!isToken(row.method)) err = Error(text::sprintf("invalid method %q", row.method));
  if (!err) err = checkRequestUrl(req.url);
  if (err) {
    logReply(log, "request build failed", text::sprintf(" err=%v", err));
    return unanswered(row, err);
  }
  request.method = std::string(row.method);
  request.url = req.url;
  request.headers.set("Content-Type", contentType);
  request.headers.set("Accept", "application/json");
  // Authorization is sent only when the row asks for a bearer and the token is non-empty.
  if (req.sendBearer && !req.token.empty()) request.headers.set("Authorization", "Bearer " + req.token);
  // The prepared headers are set after the defaults, so one with the same name is set last.
  for (const auto& [name, value] : req.headers) request.headers.set(name, value);
  // No outcome means the request is ready to send.
  return std::nullopt;
}

rows::Outcome chatUnsent(const rows::Exchange& x, const Error& err) {
  logReply(replyLog(x), "transport failed", text::sprintf(" err=%v", err));
  return unanswered(x.row, err);
}

rows::Outcome chatRead(const rows::Exchange& x, net::Response& reply) {
  const OperationRow& row = x.row;
  const ReplyLog log = replyLog(x);
  std::int64_t retryAfter = 0;
  // The wait is computed against the current time, before readReply decodes the reply.
  if (readsRetryAfter(row) && reply.headers.has("Retry-After")) {
    retryAfter = retryAfterSeconds(reply.headers.get("Retry-After"), std::chrono::system_clock::now());
  }
  logReply(log, "response", text::sprintf(" status=%d", reply.status));
  rows::Outcome out = readReply(row, reply, log);
  // A wait of 0 leaves meta as it was, so retryAfterOf still gives 0 and the envelope leaves the
  // field out.
  if (retryAfter != 0) {
    out.meta = json::Value::record();
    out.meta.set("retry_after_seconds", retryAfter);
  }
  return out;
}

rows::Outcome chatRefusal(const OperationRow& row, std::int64_t status, std::string message) {
  return rows::answeredFailure(status, std::move(message), rows::refusalPayload(row));
}

std::int64_t retryAfterOf(const rows::Outcome& out) {
  // A missing key, or a value that is not a 64-bit integer, gives 0.
  const json::Value* retry = out.meta.get("retry_after_seconds");
  if (!retry) return 0;
  return retry->as_int64().value_or(0);
}

rows::WrittenOutcome chatWrite(const rows::Outcome& out) {
  identity::MarshalResult m = marshalEnvelope(out.status, out.error, out.response, retryAfterOf(out));
  return {std::move(m.json), std::move(m.err)};
}

rows::Outcome failedWith(rows::Outcome out, Error err) {
  // Only an answered outcome gets the text in its envelope's error; an unanswered one just carries
  // err.
  if (out.answered) out.error = err.message();
  out.err = std::move(err);
  return out;
}

rows::Outcome localAnswer(std::int64_t status, std::string error, json::Value response) {
  rows::Outcome out;
  // Points at the static kLocalAnswer row, so the row pointer outlives this call.
  out.row = &kLocalAnswer;
  out.answered = true;
  out.status = status;
  if (!error.empty()) out.err = Error(error);
  out.error = std::move(error);
  out.response = std::move(response);
  return out;
}

}  // namespace tv::tessik
