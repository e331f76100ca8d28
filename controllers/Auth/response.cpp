/*
 * Builds the account envelope's error metadata and texts from refused replies, and shapes relayed
 * bodies. fillCredentialError reads leniently: it decodes the first JSON object of at most 64 KiB
 * field by field, then prunes and checks what it found. It falls back to the X-Request-ID and
 * Retry-After headers, maps the status to a fixed text, and derives a code from known details
 * texts. decodeErrorDetails is strict: trailing data or a mistyped field gives the fallback text.
 */
#include "controllers/Auth/response.h"

#include "internal/json/record.h"
#include "internal/json/parse.h"
#include "internal/text/integer.h"

namespace tv::auth {
namespace {

// One day. A larger Retry-After is reset to 0.
constexpr std::int64_t kMaxRetryAfterSeconds = 86400;

bool id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal integer with an optional sign; 0 when unreadable.
std::int64_t parse_decimal(std::string_view s) {
  // " 12\t" gives 12. An HTTP-date form is unreadable and gives 0.
  return text::parse_int<std::int64_t>(trim_blanks(s)).value_or(0);
}

// Only 401, 403 and 429 have texts of their own.
std::string_view status_error_text(std::int64_t status) {
  switch (status) {
    case 401: return kText401;
    case 403: return kText403;
    case 429: return kText429;
    default: return kTextOther;
  }
}

}  // namespace

// Empty, zero and false members are left out, so a default metadata appends nothing.
void AuthErrorMetadata::append_json(json::Value& record) const {
  if (!Code.empty()) record.set("code", Code);
  if (!RequestID.empty()) record.set("request_id", RequestID);
  if (!FieldErrors.empty()) {
    json::Value fields = json::Value::object();
    for (const auto& [k, v] : FieldErrors) fields.set(k, v);
    record.set("field_errors", std::move(fields));
  }
  if (RetryAfterSeconds != 0) record.set("retry_after_seconds", RetryAfterSeconds);
  if (VerifiedAccount) {
    record.set("verified_account", json::to_value(*VerifiedAccount));
  }
  if (SignupAccountDeleted) record.set("signup_account_deleted", true);
}

bool ValidRequestID(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (char c : id) {
    if (!id_byte(c)) return false;
  }
  return true;
}

json::Value relayedBody(std::string body) {
  // "" gives null, `{"a":1}` is kept raw, and `oops` becomes the JSON string "oops".
  if (body.empty()) return json::Value();
  if (json::is_single_value(body)) return json::Value::raw(body);
  return json::Value(std::move(body));
}

bool ValidACLRevision(std::string_view revision) {
  if (revision.empty() || revision.size() > 40) return false;
  for (char c : revision) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Error fillCredentialError(AuthErrorMetadata& meta, std::int64_t& status, std::string& error,
                          net::Response& reply) {
  status = reply.status;

  std::string head;
  // Whatever part of the body is read, up to 65536 bytes, is what gets decoded.
  reply.read_at_most(kMaxErrorBodyBytes, head);
  json::Value body;
  std::string details;
  // Only the first complete JSON object within the limit counts; anything
  // else leaves the metadata empty. Members of the wrong kind are skipped.
  if (!json::decode(head, body, json::Trailing::kIgnore) && body.is_object()) {
    // Each field is read on its own: one of the wrong kind is left out and
    // the rest still count, so the reader's error is not looked at.
    AuthErrorMetadata m;
    json::FieldReader f(body);
    f.read("code", m.Code);
    f.read("request_id", m.RequestID);
    f.read("field_errors", m.FieldErrors);
    f.read("retry_after_seconds", m.RetryAfterSeconds);
    f.read("signup_account_deleted", m.SignupAccountDeleted);
    f.read("details", details);
    f.read("verified_account", m.VerifiedAccount);
    // A body that is not an object leaves `meta` as the caller passed it.
    meta = std::move(m);
  }

  // The verified account and the deleted flag survive only for AUTH_EMAIL_IN_USE with a verified
  // email.
  if (!(meta.Code == "AUTH_EMAIL_IN_USE" && meta.VerifiedAccount && meta.VerifiedAccount->EmailVerified)) {
    meta.VerifiedAccount.reset();
    meta.SignupAccountDeleted = false;
  }

  // A malformed body ID is dropped so that a valid header ID can take its place.
  if (!ValidRequestID(meta.RequestID)) meta.RequestID.clear();
  if (meta.RequestID.empty()) {
    const std::string header = reply.headers.get("X-Request-ID");
    if (ValidRequestID(header)) meta.RequestID = header;
  }

  // A body value of 0 with header "120" gives 120. A body value of 90000 skips the header and is
  // then reset to 0.
  if (meta.RetryAfterSeconds <= 0) meta.RetryAfterSeconds = parse_decimal(reply.headers.get("Retry-After"));
  if (meta.RetryAfterSeconds < 0 || meta.RetryAfterSeconds > kMaxRetryAfterSeconds) meta.RetryAfterSeconds = 0;

  // The text depends on the status alone, never on the body.
  error = std::string(status_error_text(status));

  // A code given by the body wins over one derived from details.
  if (meta.Code.empty()) {
    if (details == "Invalid credentials") {
      meta.Code = "AUTH_INVALID_CREDENTIALS";
    } else if (details == "email already in use") {
      meta.Code = "AUTH_EMAIL_IN_USE";
    } else if (details == "trom tag already in use") {
      meta.Code = "AUTH_VEREVIR_IN_USE";
    }
  }
  return Error("authentication request rejected");
}

std::string decodeErrorDetails(net::Response* reply, std::string_view fallback) {
  if (reply == nullptr || !reply->has_body()) return std::string(fallback);
  std::string body;
  if (reply->read_all(body, kMaxReplyBodyBytes)) return std::string(fallback);
  json::Value v;
  // `{"a":1} x` is refused for its trailing data.
  if (json::decode(body, v, json::Trailing::kRefuseData)) return std::string(fallback);
  // A null body passes, finds no strings and ends at the fallback.
  if (!v.is_object() && !v.is_null()) return std::string(fallback);
  std::string details, error, message;
  if (v.is_object()) {
    json::FieldReader f(v);
    f.read("details", details);
    f.read("error", error);
    f.read("message", message);
    // Unlike the credential style, one mistyped member discards all three.
    if (f.err()) return std::string(fallback);
  }
  // `{"error":"E","message":"M"}` gives "E".
  for (const std::string* s : {&details, &error, &message}) {
    if (!s->empty()) return *s;
  }
  return std::string(fallback);
}

}  // namespace tv::auth
