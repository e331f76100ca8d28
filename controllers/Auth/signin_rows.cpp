/*
 * Implements the sign-in codec's three steps and the payload decoders its rows name. signInRequest
 * builds the request and adds headers by the row's rule, and signInUnsent answers when no reply
 * came. signInRead dispatches on the rule's reply style to one reader per SignInReply. Every
 * reader answers through envelope(), whose last argument is the call's error and is kept apart
 * from the envelope's error text, so a refusal can carry text without failing the call. The
 * signin_detail decoders read a reply into its record and write it back out as JSON.
 */
#include "controllers/Auth/signin_rows.h"

#include <optional>
#include <utility>

#include "controllers/Auth/contact_http.h"
#include "controllers/Auth/device.h"
#include "controllers/Auth/plain_request.h"
#include "controllers/Auth/profile_image.h"
#include "controllers/Auth/qr.h"
#include "controllers/Auth/signin.h"
#include "controllers/Auth/signup.h"
#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/text/log.h"

namespace tv::auth {
namespace signin_detail {

// Round-trips the reply through LoginResponse, so the payload holds only the record's members. A
// null reply yields the empty record's JSON, because DecodeLoginResponse accepts null.
Error decodeLogin(const json::Value& reply, json::Value& out) {
  LoginResponse r;
  if (Error err = DecodeLoginResponse(reply, r)) return err;
  out = json::to_value(r);
  return {};
}
json::Value emptyLogin() { return json::to_value(LoginResponse{}); }

Error decodeTokens(const json::Value& reply, json::Value& out) {
  RefreshTokenResponse r;
  // A null reply becomes the empty token pair, and any other non-object is an error.
  if (!reply.is_null()) {
    if (!reply.is_object()) return Error("token reply must be a JSON object");
    if (Error err = json::from_value(reply, r)) return err;
  }
  out = json::to_value(r);
  return {};
}
json::Value emptyTokens() { return json::to_value(RefreshTokenResponse{}); }

Error decodeUser(const json::Value& reply, json::Value& out) {
  User u;
  if (Error err = DecodeUser(reply, u)) return err;
  out = payload_json(u);
  return {};
}
json::Value emptyUser() { return payload_json(User{}); }

Error decodeSignUp(const json::Value& reply, json::Value& out) {
  SignUpResponse r;
  if (Error err = DecodeSignUpResponse(reply, r)) return err;
  out = payload_json(r);
  return {};
}
json::Value emptySignUp() { return payload_json(SignUpResponse{}); }

Error decodeQR(const json::Value& reply, json::Value& out) {
  IdentificationQR qr;
  if (Error err = json::from_value(reply, qr)) return err;
  // A reply that decodes but carries neither text still fails; for example, {} is refused here.
  if (qr.QRDark.empty() && qr.QRLight.empty()) return Error("identification qr response was empty");
  out = payload_json(qr);
  return {};
}
json::Value emptyQR() { return payload_json(IdentificationQR{}); }

}  // namespace signin_detail

namespace {

// An outcome that carries only an error, with no envelope.
rows::Outcome none(Error err) {
  rows::Outcome out;
  out.err = std::move(err);
  return out;
}

rows::Outcome unreachable(const SignInRule& rule, const Error& cause) {
  // When the rule has no text of its own, the cause is the error itself. Otherwise the rule's text
  // wraps it, so the profile rule answers "profile request failed" around the transport's error.
  return none(rule.unreachable.empty() ? cause : Error::wrap(std::string(rule.unreachable), cause));
}

// The account envelope: the call's error is `err` (none: the envelope's).
rows::Outcome envelope(std::int64_t status, std::string error, json::Value response, const AuthErrorMetadata& meta,
                       Error err) {
  // The call's error is set after the envelope is built, so the envelope's text and the call's
  // error can differ.
  rows::Outcome out = accountOutcome(status, std::move(error), std::move(response), meta);
  out.err = std::move(err);
  return out;
}

// Reads the reply whole within the account client's bound and decodes it as
// one JSON value, nothing after it.
Error readJSON(net::Response& reply, json::Value& out) {
  std::string body;
  // The body is decoded only if the bounded read succeeded. A read failure or a parse failure
  // comes back as the error.
  Error err = reply.read_all(body, kMaxReplyBodyBytes);
  if (!err) err = json::decode(body, out, json::Trailing::kRefuseData);
  return err;
}

// The row's payload of a reply read as readJSON reads it (the credential,
// plain and details styles).
Error readWithinBound(const rows::OperationRow& row, net::Response& reply, json::Value& payload) {
  json::Value decoded;
  if (Error err = readJSON(reply, decoded)) return err;
  // The row's decoder runs only on a body that parsed whole.
  return row.payload.decode(decoded, payload);
}

// An accepted reply's envelope: its payload record, or the reader's text as
// the envelope's error (and the call's).
rows::Outcome payloadEnvelope(const rows::OperationRow& row, std::int64_t status, Error err, json::Value payload) {
  // A reader failure fills both the envelope's error text and the call's error, with the row's
  // empty payload.
  if (err) return envelope(status, err.message(), row.payload.empty(), {}, err);
  return envelope(status, "", std::move(payload), {}, {});
}

rows::Outcome credential(const rows::OperationRow& row, const SignInRule& rule, net::Response& reply) {
  AuthErrorMetadata meta;
  if (!acceptedStatus(row, reply.status)) {
    std::int64_t status = 0;
    std::string error;
    // fillCredentialError sets the status, the error text and the metadata from the reply, so the
    // answered status need not be the reply's own.
    Error err = fillCredentialError(meta, status, error, reply);
    return envelope(status, std::move(error), row.payload.empty(), meta, std::move(err));
  }
  // Taken as the reply gives it, whatever its form.
  meta.RequestID = reply.headers.get("X-Request-ID");
  json::Value payload;
  // Any read or decode failure answers 502 whatever the reply's status. For example, a 200 with a
  // non-JSON body gives 502 and kCodeInvalidResponse. Only the sign-up rule keeps the request ID
  // in that case.
  if (readWithinBound(row, reply, payload)) {
    if (!rule.invalidKeepsRequestID) meta.RequestID.clear();
    meta.Code = std::string(kCodeInvalidResponse);
    return envelope(502, std::string(kTextInvalidResponse), row.payload.empty(), meta,
                    Error("invalid authentication response"));
  }
  return envelope(reply.status, "", std::move(payload), meta, {});
}

rows::Outcome verify(const rows::OperationRow& row, net::Response& reply) {
  // Only the first expected status counts, and on success the body is never read. The payload is
  // true on success and false on refusal.
  if (reply.status == row.expected[0]) return envelope(reply.status, "", json::Value(true), {}, {});
  AuthErrorMetadata meta;
  std::int64_t status = 0;
  std::string error;
  Error err = fillCredentialError(meta, status, error, reply);
  return envelope(status, std::move(error), json::Value(false), meta, std::move(err));
}

rows::Outcome plain(const rows::OperationRow& row, net::Response& reply) {
  if (!acceptedStatus(row, reply.status)) {
    // A refusal answers the reply's status with empty envelope text, and the call's error is the
    // row's failure text for that status.
    return envelope(reply.status, "", row.payload.empty(), {}, Error(rows::failureText(row, reply.status)));
  }
  // A row with no decoder answers true without reading the body.
  if (row.payload.decode == nullptr) return envelope(reply.status, "", json::Value(true), {}, {});
  json::Value payload;
  Error err = readWithinBound(row, reply, payload);
  // The message says "login response" for every plain row, not only for sign-in.
  if (err) text::log_print("Error decoding login response: " + err.message());
  return payloadEnvelope(row, reply.status, std::move(err), std::move(payload));
}

rows::Outcome details(const rows::OperationRow& row, net::Response& reply) {
  if (!acceptedStatus(row, reply.status)) {
    std::string error = decodeErrorDetails(&reply, rows::failureText(row, reply.status));
    Error err(error);
    return envelope(reply.status, std::move(error), row.payload.empty(), {}, std::move(err));
  }
  json::Value payload;
  Error err = readWithinBound(row, reply, payload);
  return payloadEnvelope(row, reply.status, std::move(err), std::move(payload));
}

rows::Outcome multiFactor(const rows::OperationRow& row, net::Response& reply) {
  // From 400 up, the refusal text goes in the envelope but the call's error stays empty.
  if (reply.status >= 400) {
    // The refusal answers the page; the call itself went through.
    std::string error = decodeErrorDetails(&reply, row.failure);
    return envelope(reply.status, std::move(error), json::Value(), {}, {});
  }
  json::Value body;
  // A 204 body is never read, so the payload stays null.
  if (reply.status != 204) {
    // An array or a string body, a read failure or a parse failure all give no envelope at all.
    if (readJSON(reply, body) || !(body.is_object() || body.is_null())) {
      return none(Error("invalid verification response"));
    }
  }
  return envelope(reply.status, "", std::move(body), {}, {});
}

rows::Outcome qr(const rows::OperationRow& row, net::Response& reply) {
  if (!acceptedStatus(row, reply.status)) {
    // Only the start of a refusal is read: its detail text is short.
    std::string body;
    (void)reply.read_at_most(kMaxQRErrorBodyBytes, body);
    std::string error = contactErrorDetail(body);
    // When no detail text is found, the fallback is the row's failure text.
    if (error.empty()) error = rows::failureText(row, reply.status);
    Error err(error);
    return envelope(reply.status, std::move(error), row.payload.empty(), {}, std::move(err));
  }
  json::Value payload;
  Error err = readPayload(row, reply, payload);
  return payloadEnvelope(row, reply.status, std::move(err), std::move(payload));
}

rows::Outcome profileImage(const rows::OperationRow& row, const SignInRule& rule, net::Response& reply) {
  if (!acceptedStatus(row, reply.status)) {
    // Two different texts result here: the details text, falling back to kProfileImageUnavailable,
    // is the envelope's error, while the call's error is the row's failure text.
    std::string error = decodeErrorDetails(&reply, kProfileImageUnavailable);
    return envelope(reply.status, std::move(error), row.payload.empty(), {},
                    Error(rows::failureText(row, reply.status)));
  }
  std::string body;
  Error err = reply.read_all(body);
  // Only the cancel rule sets emptyNoContent. For that rule a 204 with an empty body is the empty
  // record and skips decoding, while a 204 with content is still decoded.
  if (!err && rule.emptyNoContent && reply.status == 204 && body.empty()) {
    return envelope(reply.status, "", row.payload.empty(), {}, {});
  }
  json::Value decoded;
  json::Value payload;
  // Each step runs only if the ones before it succeeded, and the first failure is kept.
  if (!err) err = identity::Decode(body, decoded);
  if (!err) err = row.payload.decode(decoded, payload);
  // Any failure, whether read, parse or record, answers the fixed invalid-response text, and the
  // call's error is the cause.
  if (err) {
    return envelope(reply.status, std::string(kProfileImageInvalidResponse), row.payload.empty(), {}, err);
  }
  return envelope(reply.status, "", std::move(payload), {}, {});
}

rows::Outcome envelopeOnly(const rows::OperationRow& row, net::Response& reply) {
  if (!acceptedStatus(row, reply.status)) {
    // The same failure text is both the envelope's error and the call's.
    std::string error = rows::failureText(row, reply.status);
    Error err(error);
    return envelope(reply.status, std::move(error), row.payload.empty(), {}, std::move(err));
  }
  json::Value payload;
  Error err = readPayload(row, reply, payload);
  return payloadEnvelope(row, reply.status, std::move(err), std::move(payload));
}

rows::Outcome form(const rows::OperationRow& row, net::Response& reply) {
  // Only the first expected status is accepted, and a refused body is left unread.
  if (reply.status != row.expected[0]) {
    return envelope(reply.status, "", row.payload.empty(), {}, Error(rows::failureText(row, reply.status)));
  }
  json::Value payload;
  Error err = readPayload(row, reply, payload, kMaxReplyBodyBytes);
  return payloadEnvelope(row, reply.status, std::move(err), std::move(payload));
}

}  // namespace

rows::Outcome signInRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  // An envelope with the given status and message and the row's empty payload; this function sets
  // no call error.
  return accountOutcome(status, std::move(message), row.payload.empty());
}

const MFAOperation* findMFAOperation(std::string_view name) {
  // A linear scan comparing exact names, so "login.verify" matches and "Login.verify" does not.
  for (const MFAOperation& op : kMFAOperations) {
    if (op.row.name == name) return &op;
  }
  return nullptr;
}

std::optional<rows::Outcome> signInRequest(const rows::Exchange& x, net::Request& request) {
  const rows::OperationRow& row = x.row;
  // A row's codecRule is set by signInRow from a SignInRuleID and indexes the 14-entry rule table.
  const SignInRule& rule = kSignInRules[row.codecRule];
  if (Error err = rows::buildRequest(row, x.request, request)) {
    // Credential rows treat a request that could not be built like an unreadable reply: 502 and
    // the invalid-response code, with no request ID. Other rows answer as if unreachable.
    if (rule.reply == SignInReply::kCredential) {
      AuthErrorMetadata meta;
      meta.Code = std::string(kCodeInvalidResponse);
      return envelope(502, std::string(kTextInvalidResponse), row.payload.empty(), meta,
                      Error("invalid authentication response"));
    }
    return unreachable(rule, err);
  }
  // These run after buildRequest, so they replace or drop what it set. Only the multi-factor rule
  // removes Accept.
  if (rule.contentType) request.headers.set("Content-Type", "application/json");
  if (!rule.accept) request.headers.remove("Accept");
  if (!rule.language.empty()) request.headers.set("Accept-Language", std::string(rule.language));
  if (row.deviceHeaders) setClientMetadataHeaders(&request);
  // Empty means go on and send the request.
  return std::nullopt;
}

rows::Outcome signInUnsent(const rows::Exchange& x, const Error& err) {
  const rows::OperationRow& row = x.row;
  const SignInRule& rule = kSignInRules[row.codecRule];
  // Status 0 with the transport's message as the envelope's text, and the transport's error as the
  // call's.
  if (rule.reply == SignInReply::kEnvelopeOnly) return envelope(0, err.message(), row.payload.empty(), {}, err);
  if (rule.reply == SignInReply::kCredential) {
    AuthErrorMetadata meta;
    // Both credential rules have fixed unreachable text, so the call's error always wraps the
    // transport's error here.
    meta.Code = std::string(kCodeNetwork);
    return envelope(0, std::string(kTextNetwork), row.payload.empty(), meta,
                    Error::wrap(std::string(rule.unreachable), err));
  }
  return unreachable(rule, err);
}

rows::Outcome signInRead(const rows::Exchange& x, net::Response& reply) {
  const rows::OperationRow& row = x.row;
  const SignInRule& rule = kSignInRules[row.codecRule];
  switch (rule.reply) {
    case SignInReply::kCredential:
      return credential(row, rule, reply);
    case SignInReply::kVerify:
      return verify(row, reply);
    case SignInReply::kPlain:
      return plain(row, reply);
    case SignInReply::kDetails:
      return details(row, reply);
    case SignInReply::kMultiFactor:
      return multiFactor(row, reply);
    case SignInReply::kQR:
      return qr(row, reply);
    case SignInReply::kProfileImage:
      return profileImage(row, rule, reply);
    case SignInReply::kEnvelopeOnly:
      return envelopeOnly(row, reply);
    case SignInReply::kForm:
      return form(row, reply);
  }
  // Reached only for a rule value outside the switch's cases.
  return none(Error("unknown sign-in reply rule"));
}

}  // namespace tv::auth
