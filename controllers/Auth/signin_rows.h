#pragma once
// The sign-in side of the account service as rows: password sign-in, token
// refresh, the outside-provider code exchange, sign-out, the second factor,
// the named multi-factor operations, the signed-in user's profile, sign-up
// with its e-mail confirmation, and the identification QR code. They share
// the account envelope (account_rows.h) but not one reply style: each row
// names its rule (kSignInRules, by the row's codecRule), which fixes how its
// reply becomes the outcome and what a call without a reply answers.
//
// Headers: "Content-Type: application/json" on every call but the QR code
// (also without a body), "Accept: application/json" on every call but the
// multi-factor operations, "Bearer " with the call's token on the rows that
// send one (even when the token is empty), the device headers where a row
// asks, and "X-TFA-Session" as the rows' header arguments say.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/plain_request.h"
#include "controllers/Auth/profile_image.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"

namespace tv::auth {

// How a sign-in row's reply becomes its outcome.
enum class SignInReply : std::uint8_t {
  // An accepted status: the payload record (its decoding failure is 502
  // "AUTH_INVALID_RESPONSE"), the reply's X-Request-ID as it came. Any other
  // status: the credential style (fillCredentialError). No reply: status 0
  // and "AUTH_NETWORK_ERROR".
  kCredential,
  // 204: true. Any other status: the credential style. No reply: none.
  kVerify,
  // An accepted status: the payload record (true, unread, for a truth
  // value); a decoding failure is the envelope's error and is logged as
  // "Error decoding login response: <text>". Any other status: that status
  // alone, the row's failure text as the call's error. No reply: none.
  kPlain,
  // 200: the payload record. Any other status: the details style
  // (decodeErrorDetails) with the row's failure text as its fallback, also
  // the call's error. No reply: none.
  kDetails,
  // A status from 400: the details style, "Verification failed" as its
  // fallback (the envelope's error only: the call itself went through). 204: null. Any other: the body as it came, a JSON object or
  // null, or no envelope and "invalid verification response". No reply: none.
  kMultiFactor,
  // 200: the QR pair, both texts empty an error. Any other status: the
  // detail text of at most kMaxQRErrorBodyBytes of the body, or the row's
  // failure text. No reply: none, the transport's error as the call's.
  kQR,
  // A 2xx: the payload record, or kProfileImageInvalidResponse with the
  // reader's text as the call's error (an empty 204 to a row whose rule
  // allows it is the empty record). Any other status: the details style with
  // kProfileImageUnavailable as its fallback, the row's failure text as the
  // call's error. No reply: none, the transport's error as the call's.
  kProfileImage,
  // 200: the payload record, or the reader's text as the envelope's error.
  // Any other status: the row's failure text as the envelope's error. No
  // reply: status 0 and the transport's text.
  kEnvelopeOnly,
  // 200: the payload record read within the account client's bound, or the
  // reader's text as the envelope's error. Any other status: that status
  // alone, the body unread, the row's failure text as the call's error. No
  // reply: none, the transport's error as the call's.
  kForm,
};

struct SignInRule {
  SignInReply reply;
  // The call's error when no reply came, a fixed text in place of the
  // transport's (whose cause is kept for Error::is). Empty: the transport's
  // error itself, which names the method and the address without its query
  // but nothing of the headers or body, so the log lines of the refresh,
  // sign-out, second factor, provider exchange and sign-up code calls say
  // whether the name lookup, the connection, TLS or a timeout failed.
  std::string_view unreachable;
  bool accept = true;
  bool contentType = true;
  // A sign-up whose reply cannot be read keeps the request ID it came with.
  bool invalidKeepsRequestID = false;
  // An empty 204 is the empty record (a cancelled upload has nothing left
  // to describe).
  bool emptyNoContent = false;
  // "Accept-Language" when not empty.
  std::string_view language = {};
};

// The rules, by a row's codecRule.
enum SignInRuleID : std::uint8_t {
  kLoginRule,
  kSignUpRule,
  kTokenRule,
  kLogoutRule,
  kTFARule,
  kMultiFactorRule,
  kProfileRule,
  kVerifySignupRule,
  kResendSignupRule,
  kQRRule,
  kProfileImageRule,
  kCancelProfileImageRule,
  kMobileNotificationsRule,
  kFormRule,
};
inline constexpr std::array<SignInRule, 14> kSignInRules{{
    {SignInReply::kCredential, "authentication connection failed"},
    {SignInReply::kCredential, "authentication connection failed", true, true, true},
    {SignInReply::kPlain, ""},
    {SignInReply::kPlain, ""},
    {SignInReply::kDetails, ""},
    {SignInReply::kMultiFactor, "verification service unavailable", false},
    {SignInReply::kPlain, "profile request failed"},
    {SignInReply::kVerify, ""},
    {SignInReply::kPlain, ""},
    {SignInReply::kQR, "", true, false},
    {SignInReply::kProfileImage, "", true, false},
    {SignInReply::kProfileImage, "", true, false, false, true},
    {SignInReply::kEnvelopeOnly, "", true, false, false, false, "en"},
    {SignInReply::kForm, "", true, false},
}};

// A refused reply of the QR code is read up to this many bytes for its text.
inline constexpr std::size_t kMaxQRErrorBodyBytes = 4096;

// The codec's steps, each by the row's rule: the request, no reply, and
// the reply.
std::optional<rows::Outcome> signInRequest(const rows::Exchange& x, net::Request& request);
rows::Outcome signInUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome signInRead(const rows::Exchange& x, net::Response& reply);
// A call refused before anything was sent: the row's empty payload.
rows::Outcome signInRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// The steps every sign-in row goes through, on either service.
inline constexpr rows::EnvelopeCodec kSignInCodec{.request = &signInRequest,
                                                  .unsent = &signInUnsent,
                                                  .read = &signInRead,
                                                  .refusal = &signInRefusal,
                                                  .write = &writeAccountEnvelope};

// The account service's base URL, the shared API client, "Bearer <token>"
// on every row that does not say otherwise, the account envelope.
inline constexpr rows::ServiceDescriptor kSignInService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {},
    kSignInCodec};

// The mobile notification switch lives on the base API.
inline constexpr rows::ServiceDescriptor kMobileNotificationsService{
    "account", rows::BaseURL::kBaseAPI, rows::ClientKind::kAPI, rows::Bearer::kAlways, "", {},
    kSignInCodec};

namespace signin_detail {
Error decodeLogin(const json::Value& reply, json::Value& out);
json::Value emptyLogin();
Error decodeTokens(const json::Value& reply, json::Value& out);
json::Value emptyTokens();
Error decodeUser(const json::Value& reply, json::Value& out);
json::Value emptyUser();
Error decodeSignUp(const json::Value& reply, json::Value& out);
json::Value emptySignUp();
Error decodeQR(const json::Value& reply, json::Value& out);
json::Value emptyQR();
}  // namespace signin_detail

// A reply's record and the shape of its payload, named together: a
// function's address cannot be compared in a constant expression in every
// build (the sanitizer builds refuse it).
struct SignInPayload {
  rows::PayloadRecord record;
  rows::Shape shape = rows::Shape::kObject;
};

inline constexpr SignInPayload kLoginPayload{{&signin_detail::decodeLogin, &signin_detail::emptyLogin}};
inline constexpr SignInPayload kTokensPayload{{&signin_detail::decodeTokens, &signin_detail::emptyTokens}};
inline constexpr SignInPayload kUserPayload{{&signin_detail::decodeUser, &signin_detail::emptyUser}};
inline constexpr SignInPayload kSignUpPayload{{&signin_detail::decodeSignUp, &signin_detail::emptySignUp}};
inline constexpr SignInPayload kQRPayload{{&signin_detail::decodeQR, &signin_detail::emptyQR}};
inline constexpr SignInPayload kImageUploadPayload{kRecord<ProfileImageUpload>.record};
inline constexpr SignInPayload kMessagePayload{kRecord<MessageResponse>.record};
inline constexpr SignInPayload kTruePayload{kTrue.record, rows::Shape::kBool};
inline constexpr SignInPayload kRawPayload{{nullptr, &plain_detail::emptyNull}, rows::Shape::kAny};

struct SignInRowFields {
  rows::Statuses expected;
  rows::ArgSpecs args;
  SignInPayload payload;
  SignInRuleID rule;
  std::string_view failure = {};
  bool bearer = true;
  bool device = false;
};

constexpr rows::OperationRow signInRow(std::string_view name, std::string_view method, std::string_view path,
                                       const SignInRowFields& f) {
  rows::OperationRow row(name, method, path, f.expected, f.args, f.payload.shape, kSignInService);
  row.payload = f.payload.record;
  row.codecRule = f.rule;
  row.failure = f.failure;
  row.bearer = f.bearer ? rows::RowBearer::kService : rows::RowBearer::kNone;
  row.deviceHeaders = f.device;
  return row;
}

using rows::Arg;

namespace signin {
inline constexpr rows::OperationRow Login =
    signInRow("Login", "POST", "%s/v1/auth/login",
              {{200, 201, 202}, {Arg::field("email"), Arg::field("password")}, kLoginPayload, kLoginRule, {}, false, true});
inline constexpr rows::OperationRow Refresh =
    signInRow("GetAccessTokenFromRefreshToken", "POST", "%s/v1/auth/refresh",
              {{200}, {Arg::field("refresh_token")}, kTokensPayload, kTokenRule, "authentication failed: status %d",
               false, true});
inline constexpr rows::OperationRow OauthExchange =
    signInRow("GetAccessTokenFromOauthToken", "POST", "%s/oauth/%s/auth_token",
              {{200, 201}, {Arg::kPathID, Arg::field("code")}, kLoginPayload, kTokenRule,
               "authentication failed: status %d", false, true});
inline constexpr rows::OperationRow Logout = signInRow(
    "Logout", "POST", "%s/v1/auth/logout", {{204}, {}, kTruePayload, kLogoutRule, "authentication failed: status %d"});
inline constexpr rows::OperationRow TFAComplete =
    signInRow("TFAComplete", "POST", "%s/v1/auth/tfa_check",
              {{200},
               {Arg::header("X-TFA-Session"), Arg::field("code", rows::Kind::kTrimmedText), Arg::field("save", rows::Kind::kBool)},
               kTokensPayload, kTFARule, "tfa check failed: status %d", true, true});
inline constexpr rows::OperationRow Profile =
    signInRow("GetLoggedInUserData", "GET", "%s/v1/profile/me",
              {{200}, {}, kUserPayload, kProfileRule, "get loggedin user: authentication failed: status %d"});
inline constexpr rows::OperationRow SignUp = signInRow(
    "SignUp", "POST", "%s/v1/auth/signup", {{201}, {Arg::kBody}, kSignUpPayload, kSignUpRule, {}, false});
inline constexpr rows::OperationRow VerifySignupEmail =
    signInRow("VerifySignupEmail", "POST", "%s/v1/signup/verify_email/",
              {{204}, {Arg::field("code")}, kTruePayload, kVerifySignupRule});
inline constexpr rows::OperationRow ResendSignupVerificationEmail =
    signInRow("ResendSignupVerificationEmail", "POST", "%s/v1/signup/resend_verification_email/",
              {{204}, {}, kTruePayload, kResendSignupRule, "resend verification email failed: status %d"});
inline constexpr rows::OperationRow IdentificationQRCode =
    signInRow("GetIdentificationQR", "GET", "%s/v1/qr/identification",
              {{200}, {}, kQRPayload, kQRRule, "identification qr failed: status %d", true, true});

// The profile picture's upload flow: announce, complete, read, cancel.
inline constexpr rows::OperationRow CreateProfileImageUpload =
    signInRow("CreateProfileImageUpload", "POST", "%s/v1/profile/image/uploads",
              {{}, {Arg::kBody}, kImageUploadPayload, kProfileImageRule, "profile image request failed: status %d"});
inline constexpr rows::OperationRow CompleteProfileImageUpload =
    signInRow("CompleteProfileImageUpload", "POST", "%s/v1/profile/image/uploads/%s/complete",
              {{}, {Arg::kPathID}, kImageUploadPayload, kProfileImageRule, "profile image request failed: status %d"});
inline constexpr rows::OperationRow GetProfileImageUpload =
    signInRow("GetProfileImageUpload", "GET", "%s/v1/profile/image/uploads/%s",
              {{}, {Arg::kPathID}, kImageUploadPayload, kProfileImageRule, "profile image request failed: status %d"});
inline constexpr rows::OperationRow CancelProfileImageUpload =
    signInRow("CancelProfileImageUpload", "DELETE", "%s/v1/profile/image/uploads/%s",
              {{}, {Arg::kPathID}, kImageUploadPayload, kCancelProfileImageRule,
               "profile image request failed: status %d"});

// The direct upload of a picture: a multipart form built in memory
// (profile_image.h) as the row's encoded body, the picture's own type in
// "X-Upload-Content-Type" when given.
inline constexpr rows::OperationRow UploadProfileImage =
    signInRow("UploadProfileImage", "POST", "%s/v1/profile/user_image",
              {{200}, {Arg::header("X-Upload-Content-Type")}, kMessagePayload, kFormRule,
               "upload profile image failed: status %d"});

// The named multi-factor operations: the payload is the whole body, its
// "tfa_session" the X-TFA-Session header (sent also when empty).
constexpr rows::OperationRow multiFactorRow(std::string_view name, std::string_view method, std::string_view path) {
  return signInRow(name, method, path,
                   {{}, {Arg::header("X-TFA-Session", true), Arg::kBody}, kRawPayload, kMultiFactorRule,
                    "Verification failed", true, true});
}
}  // namespace signin

struct MFAOperation {
  rows::OperationRow row;
  // The two-factor sign-in steps authenticate with the payload's "tfa_token"
  // instead of the access token.
  bool usesTFAToken = false;
};

inline constexpr std::array<MFAOperation, 15> kMFAOperations{{
    {signin::multiFactorRow("send", "POST", "%s/v1/mfa/send")},
    {signin::multiFactorRow("start", "POST", "%s/v1/mfa/start")},
    {signin::multiFactorRow("reauth", "POST", "%s/v1/mfa/reauth")},
    {signin::multiFactorRow("verify", "POST", "%s/v1/mfa/verify")},
    {signin::multiFactorRow("cancel", "POST", "%s/v1/mfa/cancel")},
    {signin::multiFactorRow("manage", "POST", "%s/v1/mfa/manage")},
    {signin::multiFactorRow("confirm", "POST", "%s/v1/mfa/confirm")},
    {signin::multiFactorRow("settings", "GET", "%s/v1/mfa")},
    {signin::multiFactorRow("admin-step-up", "GET", "%s/v1/mfa/admin-step-up")},
    {signin::multiFactorRow("admin-step-up/challenge", "POST", "%s/v1/mfa/admin-step-up/challenge")},
    {signin::multiFactorRow("admin-step-up/verify", "POST", "%s/v1/mfa/admin-step-up/verify")},
    {signin::multiFactorRow("provider/start", "POST", "%s/v1/mfa/provider/start")},
    {signin::multiFactorRow("provider/poll", "POST", "%s/v1/mfa/provider/poll")},
    {signin::multiFactorRow("login.send", "POST", "%s/v1/auth/tfa_send"), true},
    {signin::multiFactorRow("login.verify", "POST", "%s/v1/auth/tfa_check"), true},
}};

// The operation named exactly `name`, or nullptr.
const MFAOperation* findMFAOperation(std::string_view name);

}  // namespace tv::auth
