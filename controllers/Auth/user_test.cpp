/*
 * Tests for decoding and encoding the user record, the account envelope writer, the
 * credential-style and details-style error readers, and the request-ID and ACL-revision patterns.
 * A local reply helper builds an in-memory net::Response with a status, headers and body, so the
 * error readers run without a network. Most tests are tables whose cases carry their input, the
 * expected fields and a label used in failure messages.
 */
#include "controllers/Auth/user.h"

#include <gtest/gtest.h>

#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/response.h"
#include "internal/json/write.h"

namespace tv::auth {
namespace {

TEST(DecodeUser, IDTable) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t id;
    const char* id_str;
  };
  // The table expects "id" as a number, a quoted number or "id_str", and IDStr rebuilt from ID.
  // Zero, null or missing IDs give an empty IDStr. It rejects disagreeing twins, a leading zero,
  // negatives, 4.0, 2^63, a non-text id_str, and a null id paired with an id_str.
  const Case cases[] = {
      {R"({"id":"42"})", true, 42, "42"},
      {R"({"id":42})", true, 42, "42"},
      {R"({"id_str":"42"})", true, 42, "42"},
      {R"({"id":42,"id_str":"42"})", true, 42, "42"},
      {R"({"id":"9223372036854775807"})", true, 9223372036854775807, "9223372036854775807"},
      {R"({"id":0})", true, 0, ""},
      {R"({"id":"0"})", true, 0, ""},
      {R"({"id":null})", true, 0, ""},
      {R"({"email":"a@b"})", true, 0, ""},
      {"null", true, 0, ""},
      {"  null ", true, 0, ""},
      {R"({"id":42,"id_str":"43"})", false, 0, ""},
      {R"({"id_str":42})", false, 0, ""},
      {R"({"id":"042"})", false, 0, ""},
      {R"({"id":-5})", false, 0, ""},
      {R"({"id":4.0})", false, 0, ""},
      {R"({"id":"9223372036854775808"})", false, 0, ""},
      {R"({"id":null,"id_str":"5"})", false, 0, ""},
      {"[1]", false, 0, ""},
      {R"({"id":1} {"id":2})", false, 0, ""},
  };
  for (const Case& c : cases) {
    User u;
    u.Email = "left over";
    Error err = DecodeUser(std::string_view(c.json), u);
    EXPECT_EQ(err.ok(), c.ok) << c.json << ": " << err.message();
    // IDs are compared only on success, since a failed decode leaves `u` untouched.
    if (!c.ok) continue;
    EXPECT_EQ(u.ID, c.id) << c.json;
    EXPECT_EQ(u.IDStr, c.id_str) << c.json;
  }
}

TEST(DecodeUser, MembersAndNullRecord) {
  User u;
  // The input checks several things together: the key "Email" matching without case, an unknown
  // nested key being ignored, a null optional, and the largest 64-bit unsigned value.
  ASSERT_FALSE(DecodeUser(std::string_view(
      R"({"id":7,"id_str":"7","verevir":"tag","Email":"a@b","phone_number":null,"email_verified":true,)"
      R"("passcode_enabled":true,"user_image_version":18446744073709551615,"pending_user_image_operation_id":"op",)"
      R"("tfa_active":true,"locked":false,"unknown":{"x":1}})"),
      u));
  EXPECT_EQ(u.Verevir, "tag");
  EXPECT_EQ(u.Email, "a@b") << "keys match without case";
  EXPECT_FALSE(u.PhoneNumber.has_value());
  EXPECT_TRUE(u.EmailVerified);
  EXPECT_TRUE(u.PasscodeActive);
  EXPECT_EQ(u.UserImageVersion, 18446744073709551615ull);
  EXPECT_EQ(u.PendingUserImageOperationID, "op");
  EXPECT_TRUE(u.TFAActive);

  User wrong;
  // The text "yes" for a boolean makes the whole record fail, and the error must not repeat any
  // value from the input.
  Error err = DecodeUser(std::string_view(R"({"id":1,"email":"secret-token-xyz","locked":"yes"})"), wrong);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().find("secret-token-xyz"), std::string::npos);
}

TEST(EncodeUser, QuotedIDAndOptionalTwin) {
  User u;
  u.ID = 7;
  // The expected encoding puts "id" as quoted text, leaves out the empty "id_str", writes unset
  // optionals as null and keeps the field-list order.
  EXPECT_EQ(json::to_json(payload_json(u)).value(),
            R"({"id":"7","verevir":"","email":"","phone_number":null,"email_verified":false,"phone_verified":false,)"
            R"("first_name":"","last_name":"","passcode_enabled":false,"user_image":"","user_image_version":0,)"
            R"("user_image_animated":false,"pending_user_image_operation_id":null,"tfa_active":false,"locked":false})");
  u.IDStr = "7";
  u.PhoneNumber = "+1";
  const std::string text = json::to_json(payload_json(u)).value();
  EXPECT_NE(text.find(R"("id":"7","id_str":"7")"), std::string::npos);
  EXPECT_NE(text.find(R"("phone_number":"+1")"), std::string::npos);
}

TEST(Envelope, JSONOrderAndOmissions) {
  // Metadata keys come first and only when set, then "status_code", "error" and "response" in that
  // order.
  EXPECT_EQ(writeAccountEnvelope(accountOutcome(204, "", json::Value(true))).json,
            R"({"status_code":204,"error":"","response":true})");

  AuthErrorMetadata meta;
  meta.Code = "AUTH_EMAIL_IN_USE";
  meta.RequestID = "req-1";
  meta.FieldErrors = {{"email", "taken"}};
  meta.RetryAfterSeconds = 30;
  meta.VerifiedAccount = VerifiedAccount{"a@b", "tag", true};
  meta.SignupAccountDeleted = true;
  EXPECT_EQ(writeAccountEnvelope(accountOutcome(409, "x", json::Value(), meta)).json,
            R"({"code":"AUTH_EMAIL_IN_USE","request_id":"req-1","field_errors":{"email":"taken"},)"
            R"("retry_after_seconds":30,"verified_account":{"email":"a@b","trom_tag":"tag","email_verified":true},)"
            R"("signup_account_deleted":true,"status_code":409,"error":"x","response":null})");
}

net::Response reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  net::Response r;
  r.status = status;
  for (auto& [k, v] : headers) r.headers.add(k, v);
  r.set_body(net::memory_body(std::move(body)));
  return r;
}

TEST(CredentialStyle, MetadataRules) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* code;
    const char* request_id;
    std::int64_t retry_after;
    bool verified;
    bool deleted;
    std::string_view error;
  };
  // The 70000 padding bytes keep the object from closing within the first 64 KiB, so no body
  // metadata, not even "code", is read.
  const std::string big_object = "{\"code\":\"AUTH_X\",\"pad\":\"" + std::string(70000, 'a') + "\"}";
  // Per the table, a verified account and the deleted flag are kept only when the body's own code
  // is AUTH_EMAIL_IN_USE and email_verified is true. A code inferred from "details" keeps neither.
  // A body request ID may be up to 80 pattern-valid characters, or else the X-Request-ID header is
  // used when that header also fits the pattern. A retry delay counts only from 0 to 86400
  // seconds, and a body value wins over the header.
  const Case cases[] = {
      {"invalid credentials from details", 401, R"({"details":"Invalid credentials"})", {},
       "AUTH_INVALID_CREDENTIALS", "", 0, false, false, kText401},
      {"email in use from details keeps no verified account", 409,
       R"({"details":"email already in use","verified_account":{"email":"a@b","email_verified":true},"signup_account_deleted":true})",
       {}, "AUTH_EMAIL_IN_USE", "", 0, false, false, kTextOther},
      {"trom tag in use", 409, R"({"details":"trom tag already in use"})", {}, "AUTH_VEREVIR_IN_USE", "", 0, false,
       false, kTextOther},
      {"details compared exactly", 401, R"({"details":"invalid credentials"})", {}, "", "", 0, false, false, kText401},
      {"verified account kept for a verified e-mail", 409,
       R"({"code":"AUTH_EMAIL_IN_USE","verified_account":{"email":"a@b","trom_tag":"t","email_verified":true},"signup_account_deleted":true})",
       {}, "AUTH_EMAIL_IN_USE", "", 0, true, true, kTextOther},
      {"unverified e-mail loses both", 409,
       R"({"code":"AUTH_EMAIL_IN_USE","verified_account":{"email":"a@b","email_verified":false},"signup_account_deleted":true})",
       {}, "AUTH_EMAIL_IN_USE", "", 0, false, false, kTextOther},
      {"other code loses both", 409,
       R"({"code":"AUTH_OTHER","verified_account":{"email":"a@b","email_verified":true},"signup_account_deleted":true})",
       {}, "AUTH_OTHER", "", 0, false, false, kTextOther},
      {"request id of 80 characters kept", 403, "{\"request_id\":\"" + std::string(80, 'r') + "\"}", {}, "",
       "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr", 0, false, false, kText403},
      {"request id of 81 characters dropped for the header", 403, "{\"request_id\":\"" + std::string(81, 'r') + "\"}",
       {{"X-Request-ID", "hdr_1-A"}}, "", "hdr_1-A", 0, false, false, kText403},
      {"request id with a dot dropped", 403, R"({"request_id":"a.b"})", {{"X-Request-ID", "bad id"}}, "", "", 0, false,
       false, kText403},
      {"retry after from the header", 429, "", {{"Retry-After", "86400"}}, "", "", 86400, false, false, kText429},
      {"retry after above the range", 429, "", {{"Retry-After", "86401"}}, "", "", 0, false, false, kText429},
      {"retry after negative", 429, "", {{"Retry-After", "-5"}}, "", "", 0, false, false, kText429},
      {"retry after as a date", 429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, "", "", 0, false, false,
       kText429},
      {"retry after in the body wins", 429, R"({"retry_after_seconds":12})", {{"Retry-After", "99"}}, "", "", 12,
       false, false, kText429},
      {"retry after in the body out of range", 429, R"({"retry_after_seconds":90000})", {{"Retry-After", "5"}}, "",
       "", 0, false, false, kText429},
      {"HTML body", 500, "<html>oops</html>", {}, "", "", 0, false, false, kTextOther},
      {"object not ending within 64 KiB", 400, big_object, {}, "", "", 0, false, false, kTextOther},
      {"trailing data after the object is ignored", 401, R"({"code":"AUTH_X"} trailing)", {}, "AUTH_X", "", 0, false,
       false, kText401},
  };
  for (const Case& c : cases) {
    AuthErrorMetadata meta;
    std::int64_t status = 0;
    std::string error;
    net::Response r = reply(c.status, c.body, c.headers);
    Error err = fillCredentialError(meta, status, error, r);
    // Every status yields this same fixed message; the detail lives in meta, status and error.
    EXPECT_EQ(err.message(), "authentication request rejected") << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(meta.Code, c.code) << c.name;
    EXPECT_EQ(meta.RequestID, c.request_id) << c.name;
    EXPECT_EQ(meta.RetryAfterSeconds, c.retry_after) << c.name;
    EXPECT_EQ(meta.VerifiedAccount.has_value(), c.verified) << c.name;
    EXPECT_EQ(meta.SignupAccountDeleted, c.deleted) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // A zero delay must leave the key out of the written envelope entirely, rather than writing 0.
    if (c.retry_after == 0) {
      const std::string written = writeAccountEnvelope(accountOutcome(status, error, json::Value(), meta)).json;
      EXPECT_EQ(written.find("retry_after_seconds"), std::string::npos) << c.name;
    }
  }
}

TEST(DetailsStyle, FirstNonEmptyTextOrFallback) {
  struct Case {
    std::string body;
    const char* want;
  };
  // The first non-empty text among "details", "error" and "message" wins. A body that is not one
  // JSON object, including one followed by a second object, gives the fallback.
  const Case cases[] = {
      {R"({"details":"d","error":"e","message":"m"})", "d"},
      {R"({"details":"","error":"e","message":"m"})", "e"},
      {R"({"message":"m"})", "m"},
      {R"({"other":"x"})", "fallback"},
      {"", "fallback"},
      {"null", "fallback"},
      {"<html>", "fallback"},
      {R"({"message":"m"} {"message":"n"})", "fallback"},
      {R"({"message":5})", "fallback"},
      {R"(["m"])", "fallback"},
  };
  for (const Case& c : cases) {
    net::Response r = reply(422, c.body);
    EXPECT_EQ(decodeErrorDetails(&r, "fallback"), c.want) << c.body;
  }
  // With no reply at all, the fallback is returned.
  EXPECT_EQ(decodeErrorDetails(nullptr, "fallback"), "fallback");
}

TEST(Patterns, RequestIDAndACLRevision) {
  // Request IDs are non-empty and made of letters, digits, "_" and "-"; a space fails.
  EXPECT_TRUE(ValidRequestID("a_B-9"));
  EXPECT_FALSE(ValidRequestID(""));
  EXPECT_FALSE(ValidRequestID("a b"));
  // An ACL revision is digits only, at most 40 of them: 41 nines or a letter fail.
  EXPECT_TRUE(ValidACLRevision(std::string(40, '9')));
  EXPECT_FALSE(ValidACLRevision(std::string(41, '9')));
  EXPECT_FALSE(ValidACLRevision("12a"));
}

}  // namespace
}  // namespace tv::auth
