#include "controllers/Auth/response.h"

#include "controllers/Auth/json_fields.h"
#include "internal/json/parse.h"
#include "internal/text/integer.h"

namespace tv::auth {
namespace {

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
  return text::parse_int<std::int64_t>(trim_blanks(s)).value_or(0);
}

std::string_view status_error_text(std::int64_t status) {
  switch (status) {
    case 401: return kText401;
    case 403: return kText403;
    case 429: return kText429;
    default: return kTextOther;
  }
}

}  // namespace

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
    record.set("verified_account", json::Value::record({{"email", VerifiedAccount->Email},
                                                        {"trom_tag", VerifiedAccount->VereVir},
                                                        {"email_verified", VerifiedAccount->EmailVerified}}));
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
  reply.read_at_most(kMaxErrorBodyBytes, head);
  json::Value body;
  std::string details;
  // Only the first complete JSON object within the limit counts; anything
  // else leaves the metadata empty. Members of the wrong kind are skipped.
  if (!json::decode(head, body, json::Trailing::kIgnore) && body.is_object()) {
    auto take = [&](auto&& read) {
      detail::Fields f(body);
      read(f);
      return f.err().ok();
    };
    AuthErrorMetadata m;
    take([&](detail::Fields& f) { f.text("code", m.Code); });
    take([&](detail::Fields& f) { f.text("request_id", m.RequestID); });
    std::map<std::string, std::string> fe;
    if (take([&](detail::Fields& f) { f.text_map("field_errors", fe); })) m.FieldErrors = std::move(fe);
    take([&](detail::Fields& f) { f.int64("retry_after_seconds", m.RetryAfterSeconds); });
    take([&](detail::Fields& f) { f.boolean("signup_account_deleted", m.SignupAccountDeleted); });
    take([&](detail::Fields& f) { f.text("details", details); });
    if (const json::Value* va = body.get_fold("verified_account"); va && va->is_object()) {
      ::tv::auth::VerifiedAccount v;
      detail::Fields f(*va);
      f.text("email", v.Email);
      f.text("trom_tag", v.VereVir);
      f.boolean("email_verified", v.EmailVerified);
      if (f.err().ok()) m.VerifiedAccount = std::move(v);
    }
    meta = std::move(m);
  }

  if (!(meta.Code == "AUTH_EMAIL_IN_USE" && meta.VerifiedAccount && meta.VerifiedAccount->EmailVerified)) {
    meta.VerifiedAccount.reset();
    meta.SignupAccountDeleted = false;
  }

  if (!ValidRequestID(meta.RequestID)) meta.RequestID.clear();
  if (meta.RequestID.empty()) {
    const std::string header = reply.headers.get("X-Request-ID");
    if (ValidRequestID(header)) meta.RequestID = header;
  }

  if (meta.RetryAfterSeconds <= 0) meta.RetryAfterSeconds = parse_decimal(reply.headers.get("Retry-After"));
  if (meta.RetryAfterSeconds < 0 || meta.RetryAfterSeconds > kMaxRetryAfterSeconds) meta.RetryAfterSeconds = 0;

  error = std::string(status_error_text(status));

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
  if (detail::decode_one(body, v)) return std::string(fallback);
  if (!v.is_object() && !v.is_null()) return std::string(fallback);
  std::string details, error, message;
  if (v.is_object()) {
    detail::Fields f(v);
    f.text("details", details);
    f.text("error", error);
    f.text("message", message);
    if (f.err()) return std::string(fallback);
  }
  for (const std::string* s : {&details, &error, &message}) {
    if (!s->empty()) return *s;
  }
  return std::string(fallback);
}

}  // namespace tv::auth
