// How a meeting-service reply becomes the operation result the page gets:
// any status passed on, one JSON value as "response" with its account IDs
// normalised, any other body as "error", and a failed transport as 502.
#include <gtest/gtest.h>

#include <string>

#include "app/meetings/tests/meetings_fixture.h"
#include "controllers/meetingsvc/meeting_service.h"

namespace tv::app::testing {
namespace {

using MeetingReplies = MeetingsFixture;

// Builds a reply labelled text/plain, with the status and body taken as given; the table uses it
// for bodies that are not meant to be read as JSON.
ScriptedResponse plain(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

// Each case makes one MtgGetMeeting call with one scripted reply and compares the whole result
// text. A body that decodes as exactly one JSON value, with trailing white space allowed, comes
// back re-encoded compactly under "response", so " [1, 2]\r\n\t" becomes [1,2]. Anything else
// keeps the reply's status and goes back unchanged as "error": an empty body, a second value,
// trailing data or blank text.
TEST_F(MeetingReplies, EachReplyBecomesItsResult) {
  // Six hundred opening brackets, then six hundred closing ones: well-formed JSON, but nested too
  // deeply to decode, so the body is expected back as "error".
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // A 302 pointing at another path on the same service. Its expected result is the 302 itself with
  // one request made, so the redirect is not followed.
  ScriptedResponse redirect = answer(302, "");
  redirect.headers.emplace_back("Location", meetings.url("/elsewhere"));
  // The error text expected when the account-ID forms disagree; it is reported with 502 even
  // though the service answered 200.
  const std::string invalid(meetingsvc::kInvalidIdentity);
  // In the account-ID cases a numeric user_id comes back as a string with every digit kept, at any
  // depth. A 19-digit number such as 1234567890123456789 would lose digits as a double. Invalid
  // bytes are expected as the UTF-8 replacement character.
  const struct {
    const char* label;
    ScriptedResponse reply;
    std::string want;
  } cases[] = {
      {"a JSON object", answer(200, R"({"id":"m1","n":1.50})"), envelope(200, "", R"({"id":"m1","n":1.50})")},
      {"JSON with white space after it", answer(201, " [1, 2]\r\n\t"), envelope(201, "", "[1,2]")},
      {"a JSON text", answer(200, R"("ok")"), envelope(200, "", R"("ok")")},
      {"a 404 with a JSON body", answer(404, R"({"detail":"no such meeting"})"),
       envelope(404, "", R"({"detail":"no such meeting"})")},
      {"a 500 with a JSON body", answer(500, R"({"detail":"down"})"), envelope(500, "", R"({"detail":"down"})")},
      {"a plain-text 200", plain(200, "meeting started"), bare(200, "meeting started")},
      {"a plain-text 502", plain(502, "<html>bad gateway</html>"), bare(502, "<html>bad gateway</html>")},
      {"a second value after the first", answer(200, R"({"a":1} {"b":2})"), bare(200, R"({"a":1} {"b":2})")},
      {"data after the first value", answer(200, R"({"a":1}x)"), bare(200, R"({"a":1}x)")},
      {"white space only", plain(200, " \n"), bare(200, " \n")},
      {"nesting too deep to read", answer(200, deep), bare(200, deep)},
      {"bytes that are no UTF-8", plain(200, "caf\xE9"), bare(200, "caf\xEF\xBF\xBD")},
      {"an empty body", answer(204, ""), bare(204, "")},
      {"a redirect is not followed", redirect, bare(302, "")},
      {"a 19-digit account ID keeps every digit", answer(200, R"({"user_id":1234567890123456789,"n":12})"),
       envelope(200, "", R"({"n":12,"user_id":"1234567890123456789"})")},
      {"an account ID in a list", answer(200, R"([{"user_id":9223372036854775807}])"),
       envelope(200, "", R"([{"user_id":"9223372036854775807"}])")},
      {"account ID forms that disagree", answer(200, R"({"user_id":1,"user_id_str":"2"})"), bare(502, invalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Arguments are JSON-quoted texts, so quoted("m1") passes the meeting ID m1.
    Exchange x = meetingCall("MtgGetMeeting", {quoted("m1")}, {c.reply});
    EXPECT_EQ(x.text, c.want);
    // A single request per case: no retry on 404, 500 or 502, and no second request for the
    // redirect.
    EXPECT_EQ(x.requests.size(), 1u);
  }
}

// No reply at all: 502 with the transport's text, never a missing result.
TEST_F(MeetingReplies, ATransportFailureAnswers502) {
  // dropped() scripts an exchange with no reply, so the result must come from the transport
  // failure alone.
  Exchange x = meetingCall("MtgCreateNote", {quoted("m1"), quoted("{}")}, {dropped()});
  json::Value env;
  // A false return from json::decode means the text decoded, so a transport failure still yields a
  // readable result.
  ASSERT_FALSE(json::decode(x.text, env)) << x.text;
  EXPECT_EQ(written(env.get("status_code")), "502");
  // The error must not be the JSON empty string: some transport text is carried.
  EXPECT_NE(written(env.get("error")), R"("")");
  // A failed transport has no "response" key at all, not even null.
  EXPECT_EQ(env.get("response"), nullptr);
}

}  // namespace
}  // namespace tv::app::testing
