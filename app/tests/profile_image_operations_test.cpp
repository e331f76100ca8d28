// The profile picture as the page changes it: the upload flow's replies, the
// cancel's empty 204, the upload identifier's one segment, and the direct
// upload's Base64 and multipart form.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/profile_fixture.h"
#include "controllers/Auth/response.h"

namespace tv::app {
namespace {

using namespace testsupport;

// Every field at its zero value and headers written as null: the response of each failed
// upload-flow call and of the cancel's bodyless 204.
constexpr const char* kEmptyUpload =
    R"({"operation_id":"","status":"","content_type":"","size_bytes":0,"animated":false,"image_url":"",)"
    R"("upload_url":"","headers":null,"expires_at":"","error_code":"","error":""})";
// A reply with an unknown extra key and header keys in no particular order.
constexpr const char* kUploadReply =
    R"({"operation_id":"op-1","status":"pending","size_bytes":1024,"upload_url":"https://up.example/x",)"
    R"("headers":{"x-amz-acl":"private","Content-Type":"image/png"},"extra":{"a":1},"animated":false})";
// The reply as written back: extra is dropped, absent fields are at zero, and header keys are in
// byte order, so Content-Type comes before x-amz-acl.
constexpr const char* kUploadWritten =
    R"({"operation_id":"op-1","status":"pending","content_type":"","size_bytes":1024,"animated":false,)"
    R"("image_url":"","upload_url":"https://up.example/x","headers":{"Content-Type":"image/png",)"
    R"("x-amz-acl":"private"},"expires_at":"","error_code":"","error":""})";
// The error text used when a 2xx reply's body cannot be decoded as the upload record.
constexpr const char* kInvalid = "The profile image service returned an invalid response.";
// The error text used when a failing reply offers no readable message, as with an HTML page or a
// bare redirect.
constexpr const char* kUnavailable = "Profile image processing is temporarily unavailable.";

// An error page that is not JSON, so no details or message can be read from it.
ScriptedResponse htmlAnswer(int status) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/html"}};
  r.body = "<html><body>Internal error</body></html>";
  return r;
}

// The request body is rebuilt in a fixed key order (filename, content_type, size_bytes, then
// crop), whatever order the page used. The 201 is accepted with nothing logged, and the reply goes
// through the same decoding that turns kUploadReply into kUploadWritten.
TEST(ProfileImage, AnnouncingAnUploadSendsTheRecordAndPassesTheReplyOn) {
  ProfileFlows f;
  auto out = f.exchange(
      "CreateProfileImageUpload",
      {R"({"crop":{"x":0,"y":0.25,"width":1,"height":0.5},"filename":"a.png","content_type":"image/png","size_bytes":1024})"},
      jsonAnswer(201, kUploadReply));
  EXPECT_EQ(out.envelope, envelope(201, "", kUploadWritten));
  EXPECT_TRUE(out.log.empty());
  ASSERT_TRUE(out.request);
  EXPECT_EQ(out.request->method, "POST");
  EXPECT_EQ(out.request->target, "/v1/profile/image/uploads");
  EXPECT_EQ(out.request->body,
            R"({"filename":"a.png","content_type":"image/png","size_bytes":1024,)"
            R"("crop":{"x":0,"y":0.25,"width":1,"height":0.5}})");
  EXPECT_EQ(out.request->header("Content-Type"), "application/json");
  EXPECT_EQ(out.request->header("Accept"), "application/json");
  EXPECT_EQ(out.request->header("Authorization"), "Bearer " + f.bearer);
}

// On a failing status the error is the reply's details, or its message when details and error are
// both empty. The response is then kEmptyUpload, and one log line names the operation and the
// status. A bodyless 204 succeeds only for the cancel. Any other empty body, a non-text header
// value or a second JSON value gives kInvalid, with the decoding error logged.
TEST(ProfileImage, UploadFlowReplies) {
  const struct {
    const char* name;
    const char* op;
    ScriptedResponse answer;
    int status;
    const char* error;
    const char* response;
    const char* log;  // "" for none
  } cases[] = {
      {"too large, with details", "CreateProfileImageUpload", jsonAnswer(413, R"({"details":"Image is too large"})"),
       413, "Image is too large", kEmptyUpload,
       "create profile image upload failed: profile image request failed: status 413"},
      {"message when details and error are empty", "GetProfileImageUpload",
       jsonAnswer(404, R"({"details":"","error":"","message":"no such upload"})"), 404, "no such upload",
       kEmptyUpload, "get profile image upload failed: profile image request failed: status 404"},
      {"an HTML error page", "CompleteProfileImageUpload", htmlAnswer(500), 500, kUnavailable, kEmptyUpload,
       "complete profile image upload failed: profile image request failed: status 500"},
      {"redirects are not followed", "GetProfileImageUpload", jsonAnswer(302, "", {{"Location", "/elsewhere"}}), 302,
       kUnavailable, kEmptyUpload, "get profile image upload failed: profile image request failed: status 302"},
      {"processing done", "GetProfileImageUpload", jsonAnswer(200, kUploadReply), 200, "", kUploadWritten, ""},
      // The cancel's 204 carries no body: the upload is gone, nothing failed.
      {"cancelled", "CancelProfileImageUpload", jsonAnswer(204, ""), 204, "", kEmptyUpload, ""},
      {"cancelled with a record", "CancelProfileImageUpload", jsonAnswer(200, kUploadReply), 200, "", kUploadWritten,
       ""},
      {"cancel answered 200 with no body", "CancelProfileImageUpload", jsonAnswer(200, ""), 200, kInvalid,
       kEmptyUpload, "cancel profile image upload failed: unexpected end of JSON input"},
      {"an empty 200", "GetProfileImageUpload", jsonAnswer(200, ""), 200, kInvalid, kEmptyUpload,
       "get profile image upload failed: unexpected end of JSON input"},
      {"an empty 204 to anything but the cancel", "CompleteProfileImageUpload", jsonAnswer(204, ""), 204, kInvalid,
       kEmptyUpload, "complete profile image upload failed: unexpected end of JSON input"},
      {"a header that is not a text", "GetProfileImageUpload", jsonAnswer(200, R"({"headers":{"a":1}})"), 200,
       kInvalid, kEmptyUpload, R"(get profile image upload failed: invalid JSON value for field "headers")"},
      {"trailing data", "GetProfileImageUpload", jsonAnswer(200, R"({"status":"done"} {})"), 200, kInvalid,
       kEmptyUpload, "get profile image upload failed: invalid trailing JSON data"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every operation except the create takes the upload identifier; the create takes a record
    // instead.
    platform::CallArgs args = {arg("op-1")};
    if (std::string_view(c.op) == "CreateProfileImageUpload") args = {R"({"filename":"a.png"})"};
    auto out = f.exchange(c.op, args, c.answer);
    EXPECT_EQ(out.envelope, envelope(c.status, c.error, c.response));
    // gtest streams the message only when the check fails, so front() is reached only with a
    // non-empty log.
    if (*c.log == '\0') {
      EXPECT_TRUE(out.log.empty()) << out.log.front();
    } else {
      EXPECT_EQ(out.log, std::vector<std::string>{c.log});
    }
  }
}

// The identifier is percent-encoded into one path segment, / as %2F and ? as %3F. None of the
// three requests carries a Content-Type, since none has a body. An empty identifier, "." or ".."
// is answered with 400 before anything is sent.
TEST(ProfileImage, TheUploadIdentifierFillsOneSegmentAndDotSegmentsAreRefused) {
  ProfileFlows f;
  const struct {
    const char* op;
    const char* method;
    const char* target;
  } sent[] = {
      {"CompleteProfileImageUpload", "POST", "/v1/profile/image/uploads/a%2Fb%3Fc/complete"},
      {"GetProfileImageUpload", "GET", "/v1/profile/image/uploads/a%2Fb%3Fc"},
      {"CancelProfileImageUpload", "DELETE", "/v1/profile/image/uploads/a%2Fb%3Fc"},
  };
  for (const auto& c : sent) {
    SCOPED_TRACE(c.op);
    auto out = f.exchange(c.op, {arg("a/b?c")}, jsonAnswer(200, "{}"));
    ASSERT_TRUE(out.request);
    EXPECT_EQ(out.request->method, c.method);
    EXPECT_EQ(out.request->target, c.target);
    EXPECT_FALSE(out.request->header("Content-Type").has_value());
  }
  const struct {
    const char* op;
    const char* id;
    const char* error;
    const char* log;
  } refused[] = {
      {"CompleteProfileImageUpload", "", "empty path segment", "complete profile image upload failed: empty path segment"},
      {"GetProfileImageUpload", "..", R"(path segment ".." not allowed)",
       R"(get profile image upload failed: path segment ".." not allowed)"},
      {"CancelProfileImageUpload", ".", R"(path segment "." not allowed)",
       R"(cancel profile image upload failed: path segment "." not allowed)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.op) + " '" + c.id + "'");
    // No queued answer, so exchange also checks that no request reached the server.
    auto out = f.exchange(c.op, {arg(c.id)}, std::nullopt);
    EXPECT_EQ(out.envelope, envelope(400, c.error, kEmptyUpload));
    EXPECT_EQ(out.log, std::vector<std::string>{c.log});
  }
}

// The Base64 text is decoded with its newline skipped, here to "hello", and sent as the file part.
// The part's filename is the text after the last /, and an empty name becomes ".".
// X-Upload-Content-Type is sent only for a non-empty content type. The reply is cut down to its
// message.
TEST(ProfileImage, TheDirectUploadSendsTheDecodedImageAsAFilePart) {
  const struct {
    const char* fileName;
    const char* contentType;
    const char* partName;  // the file part's name as written in its header
  } cases[] = {
      {"/home/ada/pictures/c.png", "image/png", R"("c.png")"},
      // A backslash is an ordinary character of a file name here.
      {R"(C:\pics\c.png)", "", R"("C:\\pics\\c.png")"},
      {"", "image/webp", R"(".")"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    auto out = f.exchange("UploadProfileImage", {arg(c.fileName), arg(c.contentType), arg("aGVs\nbG8=")},
                          jsonAnswer(200, R"({"message":"Image updated","x":1})"));
    EXPECT_EQ(out.envelope, envelope(200, "", R"({"message":"Image updated"})"));
    EXPECT_TRUE(out.log.empty());
    ASSERT_TRUE(out.request);
    const RecordedRequest& r = *out.request;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/profile/user_image");
    // The boundary varies, so only the prefix is checked: rfind from position 0 returns 0 only
    // when the header starts with it.
    EXPECT_EQ(r.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + f.bearer);
    if (*c.contentType == '\0') {
      EXPECT_FALSE(r.header("X-Upload-Content-Type").has_value());
    } else {
      EXPECT_EQ(r.header("X-Upload-Content-Type"), c.contentType);
    }
    // The quoted filename escapes each backslash, and the part's own Content-Type is
    // application/octet-stream whatever type the page gave.
    const std::string part = std::string("Content-Disposition: form-data; name=\"file\"; filename=") + c.partName +
                             "\r\nContent-Type: application/octet-stream\r\n\r\nhello\r\n";
    EXPECT_NE(r.body.find(part), std::string::npos) << r.body;
  }
}

// In every row the response is an empty message and exactly one line is logged. Bad Base64 is
// refused before sending, with status 0 and the offset of the offending byte; the unpadded text
// fails at byte 4. A 201 fails with its status alone. The last row's body is kMaxReplyBodyBytes
// blanks followed by "{}", which is valid JSON apart from its length, so only the bound can reject
// it.
TEST(ProfileImage, TheDirectUploadsOtherOutcomes) {
  const struct {
    const char* name;
    const char* image;
    std::optional<ScriptedResponse> answer;  // none: nothing may be sent
    std::string expected;
    const char* log;
  } cases[] = {
      {"not Base64", "not base64!", std::nullopt,
       envelope(0, "illegal base64 data at input byte 3", R"({"message":""})"), "illegal base64 data at input byte 3"},
      {"no closing fill", "aGVsbG8", std::nullopt, envelope(0, "illegal base64 data at input byte 4", R"({"message":""})"),
       "illegal base64 data at input byte 4"},
      {"201 is not the upload's status", "aGk=", jsonAnswer(201, R"({"message":"x"})"),
       envelope(201, "", R"({"message":""})"), "upload profile image failed: status 201"},
      {"an unreadable 200", "aGk=", jsonAnswer(200, R"({"message":1})"),
       envelope(200, R"(invalid JSON value for field "message")", R"({"message":""})"),
       R"(invalid JSON value for field "message")"},
      // The reply is read within the account client's bound.
      {"a reply past the bound", "aGk=", jsonAnswer(200, std::string(auth::kMaxReplyBodyBytes, ' ') + "{}"),
       envelope(200, "http: response body too large (more than 4194304 bytes)", R"({"message":""})"),
       "http: response body too large (more than 4194304 bytes)"},
  };
  ProfileFlows f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = f.exchange("UploadProfileImage", {arg("c.png"), arg("image/png"), arg(c.image)}, c.answer);
    EXPECT_EQ(out.envelope, c.expected);
    EXPECT_EQ(out.log, std::vector<std::string>{c.log});
  }
}

// noAnswer still counts as an answer for exchange, so a request must be sent, but no usable reply
// comes back. Each operation then answers null instead of an envelope and logs one line that must
// not contain the bearer token.
TEST(ProfileImage, WithNoReplyEachOperationAnswersNullAndLogsOnce) {
  const std::pair<const char*, platform::CallArgs> calls[] = {
      {"CreateProfileImageUpload", {"{}"}},
      {"CompleteProfileImageUpload", {arg("op-1")}},
      {"GetProfileImageUpload", {arg("op-1")}},
      {"CancelProfileImageUpload", {arg("op-1")}},
      {"UploadProfileImage", {arg("c.png"), arg("image/png"), arg("aGk=")}},
  };
  ProfileFlows f;
  for (const auto& [op, args] : calls) {
    SCOPED_TRACE(op);
    auto out = f.exchange(op, args, noAnswer());
    EXPECT_EQ(out.envelope, "null");
    ASSERT_EQ(out.log.size(), 1u);
    EXPECT_EQ(out.log[0].find(f.bearer), std::string::npos) << out.log[0];
  }
}

}  // namespace
}  // namespace tv::app
