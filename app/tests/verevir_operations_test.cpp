// The sign-up page's tag check and tag suggestions, as the page calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/tests/account_flows_fixture.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// Every failing case expects this one error text, whether the refusal was local, a non-2xx status,
// a bad body or no reply.
constexpr const char* kUnavailable = "VereVir lookup is temporarily unavailable.";

// A 200 body of valid JSON larger than the 8 KiB the check reads.
std::string nineKiBReply() {
  // Quoted tags are appended, comma-separated, until the list passes 9 × 1024 bytes, so the whole
  // body is over 8 KiB yet still valid JSON.
  std::string tags;
  while (tags.size() < 9 * 1024) tags += std::string(tags.empty() ? "" : ",") + "\"tag-" + std::to_string(tags.size()) + "\"";
  return R"({"code":"OK","trom_tags":[)" + tags + "]}";
}

TEST(VereVir, Table) {
  struct Case {
    const char* name;
    const char* op;
    std::string a;
    std::string b;
    // With a null path, no request may reach the server; a case like that checks a local refusal.
    const char* path;  // nullptr: nothing may be sent
    std::string body;  // "-": not checked
    ScriptedResponse answer;
    std::int64_t status;
    const char* error;
    const char* response;  // as written
  };
  // 128 bytes is the longest tag that is sent. 129 bytes is refused locally with 400 and no
  // request.
  const std::string tag128(128, 't');
  // Names are counted in bytes. These 51 characters make 102 bytes, and they are refused just like
  // the 101-byte last name.
  const std::string twoByte51 = [] {
    std::string s;
    for (int i = 0; i < 51; ++i) s += "\xC3\xA9";  // "é": 102 bytes
    return s;
  }();
  const Case cases[] = {
      {"tag of 128 bytes", "CheckSignupVereVir", tag128, "", "/v1/auth/verevir/is_valid",
       R"({"trom_tag":")" + tag128 + "\"}",
       jsonAnswer(200, R"({"code":"VEREVIR_AVAILABLE"})"), 200, "", R"({"code":"VEREVIR_AVAILABLE"})"},
      {"tag of 129 bytes", "CheckSignupVereVir", std::string(129, 't'), "", nullptr, "-", {}, 400, kUnavailable,
       R"({"code":"VEREVIR_INVALID"})"},
      {"empty tag is still checked", "CheckSignupVereVir", "", "", "/v1/auth/verevir/is_valid", R"({"trom_tag":""})",
       jsonAnswer(204, ""), 204, "", "{}"},
      {"names of 51 two-byte characters", "SuggestSignupVereVirs", twoByte51, "L", nullptr, "-", {}, 400,
       kUnavailable, R"({"code":"VEREVIR_INVALID"})"},
      {"last name of 101 bytes", "SuggestSignupVereVirs", "Ada", std::string(101, 'l'), nullptr, "-", {}, 400,
       kUnavailable, R"({"code":"VEREVIR_INVALID"})"},
      {"suggestions from names", "SuggestSignupVereVirs", "Ada", " Lovelace", "/v1/auth/verevir",
       R"({"first_name":"Ada","last_name":" Lovelace"})", jsonAnswer(200, R"({"trom_tags":["ada1","ada2"],"x":1})"),
       200, "", R"({"trom_tags":["ada1","ada2"]})"},
      {"suggestions from a taken tag", "SuggestSignupVereVirsForTag", "ada", "", "/v1/auth/verevir",
       R"({"trom_tag":"ada"})", jsonAnswer(200, R"({"trom_tags":[]})"), 200, "", "{}"},
      {"suggestions for an empty tag use the names", "SuggestSignupVereVirsForTag", "", "", "/v1/auth/verevir",
       R"({"first_name":"","last_name":""})", jsonAnswer(204, ""), 204, "", "{}"},
      {"tag taken, verdict kept beside the text", "CheckSignupVereVir", "ada", "", "/v1/auth/verevir/is_valid",
       R"({"trom_tag":"ada"})", jsonAnswer(409, R"({"code":"X","trom_tags":["a1"]})"), 409, kUnavailable,
       R"({"code":"X","trom_tags":["a1"]})"},
      {"200 longer than the cap", "CheckSignupVereVir", "ada", "", "/v1/auth/verevir/is_valid", "-",
       jsonAnswer(200, nineKiBReply()), 200, kUnavailable, "{}"},
      {"200 with an empty body", "CheckSignupVereVir", "ada", "", "/v1/auth/verevir/is_valid", "-",
       jsonAnswer(200, ""), 200, kUnavailable, "{}"},
      {"200 of the wrong kind", "CheckSignupVereVir", "ada", "", "/v1/auth/verevir/is_valid", "-",
       jsonAnswer(200, R"({"trom_tags":"a1"})"), 200, kUnavailable, "{}"},
      {"redirect not followed", "CheckSignupVereVir", "ada", "", "/v1/auth/verevir/is_valid", "-",
       jsonAnswer(302, "", {{"Location", "/v1/auth/verevir"}}), 302, kUnavailable, "{}"},
      {"no reply", "CheckSignupVereVir", "ada", "", "/v1/auth/verevir/is_valid", "-", noAnswer(), 503,
       kUnavailable, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh account flow and server, so request counts start at zero.
    AccountFlows f;
    // An answer is queued only when a request is expected. A local refusal must leave the server
    // untouched.
    if (c.path != nullptr) f.server.enqueue(c.answer);
    const std::string op = c.op;
    text::LogCapture log;
    // Only SuggestSignupVereVirs takes two arguments; the other operations get the tag alone.
    json::Value r = op == "SuggestSignupVereVirs" ? f.call(op, {arg(c.a), arg(c.b)}) : f.call(op, {arg(c.a)});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(member(r, "error"), c.error);
    EXPECT_EQ(member(r, "response"), c.response);
    // The server's code appears only inside response, never at the top level of the result.
    EXPECT_EQ(member(r, "code"), "<absent>");
    // None of these outcomes, failures included, writes a log line.
    EXPECT_TRUE(log.lines().empty());
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), c.path != nullptr ? 1u : 0u);
    if (c.path == nullptr) continue;
    const RecordedRequest& req = reqs[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, c.path);
    if (c.body != "-") {
      EXPECT_EQ(req.body, c.body);
    }
    // Every request is a JSON POST marked no-store. The asserts below require that it carries no
    // Accept, credentials or cookies, even when signed in.
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Cache-Control"), "no-store");
    EXPECT_FALSE(req.header("Accept").has_value());
    EXPECT_FALSE(req.header("Authorization").has_value());
    EXPECT_FALSE(req.header("Cookie").has_value());
  }
}

// The check has a deadline of its own, well inside the shared client's 20 s.
TEST(VereVir, AStalledServiceEndsAtTheCheckDeadline) {
  AccountFlows f;
  ScriptedResponse stall;
  // A hanging answer never replies, so only the check's own deadline can end the call.
  stall.hang = true;
  f.server.enqueue(stall);
  const auto start = std::chrono::steady_clock::now();
  json::Value r = f.call("CheckSignupVereVir", {arg("ada")});
  const auto took = std::chrono::steady_clock::now() - start;
  // A stall is reported like no reply: 503 with the same error text.
  EXPECT_EQ(statusOf(r), 503);
  EXPECT_EQ(member(r, "error"), kUnavailable);
  // The 15 s bound stays under the shared client's 20 s, so passing shows that the check's own
  // deadline fired.
  EXPECT_LT(took, 15s);
}

}  // namespace
}  // namespace tv::app
