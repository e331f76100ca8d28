/*
 * Tests the chat codec's wire helpers (Retry-After reading, query merging, the drive log guard and
 * URL redaction), then whole exchanges against a local HTTPS server. The ChatExchange fixture
 * builds a one-off row with the wanted shape and accepted statuses and sends a prepared request
 * through rows::exchange. Each test compares the outcome's status, error text, decoded response
 * and retry hint, the requests the server recorded, or the captured log lines. Server replies are
 * queued before each call and are taken in order, so each enqueue pairs with the next exchange.
 */
#include "controllers/tessik/request.h"

#include "controllers/tessik/operations.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::tessik {
namespace {

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::trustingClient;
using tv::testing::ScriptedResponse;

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
  using namespace std::chrono;
  // 1994-11-06 08:49:37 GMT in the three forms HTTP accepts.
  constexpr std::int64_t kDate = 784111777;
  const std::string imf = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string rfc850 = "Sunday, 06-Nov-94 08:49:37 GMT";
  const std::string asctime = "Sun Nov  6 08:49:37 1994";
  // A negative argument lands after the date. For example, at(30'400) is 30.4 s before it: 30
  // whole seconds plus one gives 31. at(1'000'000) gives 1000 + 1 = 1001.
  auto at = [](std::int64_t ms_before_date) {
    return system_clock::time_point(milliseconds(kDate * 1000 - ms_before_date));
  };
  // Values below 1 ("0", "-5", the negative overflow) give 0. So do a leading space, a fraction
  // and a date ending in UTC rather than GMT, even though that date is 30.4 s ahead.
  struct Case {
    std::string value;
    system_clock::time_point now;
    std::int64_t want;
  } cases[] = {
      {"120", at(0), 120},
      {"+7", at(0), 7},
      {"0", at(0), 0},
      {"-5", at(0), 0},
      {"soon", at(0), 0},
      {" 5", at(0), 0},
      {"1.5", at(0), 0},
      {"99999999999999999999999", at(0), std::numeric_limits<std::int64_t>::max()},
      {"-99999999999999999999999", at(0), 0},
      {imf, at(30'400), 31},
      {rfc850, at(30'400), 31},
      {asctime, at(30'400), 31},
      {imf, at(1'000'000), 1'001},
      {imf, at(-500), 1},     // half a second past: cut to 0, plus one
      {imf, at(-1'500), 0},   // more than a second past
      {imf, at(-86'400'000), 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", at(30'400), 0},
  };
  for (const auto& c : cases) {
    // Streaming the value names the failing case, since the same date text appears in several
    // rows.
    EXPECT_EQ(retryAfterSeconds(c.value, c.now), c.want) << c.value;
  }
}

TEST(QueryParams, MergesSortsAndKeepsUntouchedUrls) {
  // "limit" has an empty value, so it is not added. "before" is merged, and all keys come out
  // sorted: a, b, before.
  std::map<std::string, std::string> p{{"before", "5"}, {"limit", ""}};
  auto r = addQueryParams("https://h/api/v1/x?b=2&a=1", &p);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.url, "https://h/api/v1/x?a=1&b=2&before=5");

  std::map<std::string, std::string> replace{{"a", "x y"}};
  // The entry becomes a's only value, dropping a=2, and its space is form-encoded as '+'.
  EXPECT_EQ(addQueryParams("https://h/p?a=1&a=2&c=3", &replace).url, "https://h/p?a=x+y&c=3");

  std::map<std::string, std::string> empty_values{{"z", ""}};
  // An entry whose value is empty still makes the query be rewritten in sorted order.
  EXPECT_EQ(addQueryParams("https://h/p?b=2&a=1", &empty_values).url, "https://h/p?a=1&b=2");

  // Without entries the text is returned as given, even when it would not parse.
  EXPECT_EQ(addQueryParams("http://[::1", nullptr).url, "http://[::1");
  std::map<std::string, std::string> none;
  EXPECT_EQ(addQueryParams("%zz", &none).url, "%zz");
  // Once there is a non-empty entry the URL must parse, so the same text that passed through
  // unchanged above now fails.
  EXPECT_TRUE(addQueryParams("http://[::1", &p).err);
}

// The table shows that only the path counts, not the query ("?x=/drive"), and that the match is
// case-sensitive ("DRIVE").
TEST(LogGuardAndRedaction, Table) {
  struct Case {
    std::string url;
    bool logged;
  } cases[] = {
      {"https://h/api/v1/drive/files", true},
      {"https://h/api/v1/guilds/g1/drive/files", true},
      {"https://h/api/v1/guilds/g1/channels", false},
      {"https://h/api/v1/chat/attach-drive", true},
      {"https://h/api/v1/chat/drive-ref", true},
      {"https://h/api/v1/attachments/1", true},
      {"https://h/api/v1/guilds?x=/drive", false},
      {"https://h/api/v1/DRIVE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldLogDriveShareEndpoint(c.url), c.logged) << c.url;

  // Surrounding whitespace is trimmed, user information and the fragment are dropped, and the port
  // and query are kept.
  EXPECT_EQ(safeEndpointForLog("  https://user:secret@h:8443/api/v1/drive?a=1#frag \n"),
            "https://h:8443/api/v1/drive?a=1");
  EXPECT_EQ(safeEndpointForLog("http://[::1"), "<invalid-url>");
  EXPECT_EQ(safeEndpointForLog("%zz"), "<invalid-url>");
}

// The chat codec's exchange of one request, with a row made for the case.
class ChatExchange : public ::testing::Test {
 protected:
  HttpsServer server;
  net::Client client = trustingClient(server);
  Context ctx = Context::background();

  rows::Outcome exchange(Shape shape, std::string_view method, const std::string& url, const std::string& token,
                         const std::optional<json::Value>& payload, const std::vector<int>& expected,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The row is built with no accepted statuses; the loop below fills its fixed array and count.
    // An empty list means every status is accepted.
    OperationRow row("Case", method, "%s", {}, {}, shape, kChatService);
    for (int status : expected) row.expected.items[row.expected.count++] = status;
    rows::PreparedRequest request;
    request.url = url;
    request.body = payload;
    // A bearer is requested even when the token is empty. RequestHeadersAndBodies shows that an
    // empty token sends no Authorization header.
    request.sendBearer = true;
    request.token = token;
    request.headers = std::move(headers);
    rows::Outcome out = rows::exchange(rows::Exchange{ctx, client, row, request});
    out.row = nullptr;  // the case's row ends here
    return out;
  }
};

TEST_F(ChatExchange, StatusesAndBodies) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::vector<int> expected;
    std::int64_t status;
    std::string response;  // JSON form of `response`
    std::string err;       // "" for none; its text is also `error`
  } cases[] = {
      {"error status accepted when nothing is expected", reply(500, R"({"code":"boom","n":10000000000000000000001})"),
       {}, 500, R"({"code":"boom","n":10000000000000000000001})", ""},
      {"unexpected status leaves body unread", reply(404, R"({"code":"missing"})"), {200}, 404, "null",
       "request failed: status 404"},
      {"204 with a body is not decoded", reply(204, ""), {204, 200}, 204, "null", ""},
      {"blank body", reply(200, " \r\n\t "), {200}, 200, "null", ""},
      {"trailing data is not examined", reply(200, R"({"a":1} {"b":2} garbage)"), {200}, 200, R"({"a":1})", ""},
      {"not JSON", reply(200, "<html>"), {}, 200, "null", "invalid character in JSON input"},
      {"list where an object is expected", reply(200, "[1]"), {}, 200, "null",
       "json: cannot decode array into an object"},
      {"null body", reply(200, "null"), {}, 200, "null", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    auto r = exchange(Shape::kObject, "GET", server.url("/api/v1/guilds"), "tok", std::nullopt, c.expected);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(json::to_json(r.response).value_or("?"), c.response);
    // The envelope's error text mirrors err, and is "" when there is none.
    EXPECT_EQ(r.error, c.err);
  }
}

TEST_F(ChatExchange, PayloadShapes) {
  server.enqueue(reply(200, "true"));
  // A truth-value row whose body is the JSON true answers true.
  auto t = exchange(Shape::kBool, "POST", server.url("/x"), "", std::nullopt, {});
  ASSERT_TRUE(t.answered);
  EXPECT_EQ(t.response, json::Value(true));

  // Under this row's rule an object body is an error for a truth-value row. The status is still
  // 200, the Retry-After hint is still recorded, and the answer falls to false because the call
  // got an error.
  server.enqueue(reply(200, R"({"ok":true})", {{"Retry-After", "3"}}));
  auto o = exchange(Shape::kBool, "POST", server.url("/x"), "", std::nullopt, {});
  ASSERT_TRUE(o.answered);
  EXPECT_TRUE(o.err);
  EXPECT_EQ(o.error, o.err.message());
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(retryAfterOf(o), 3);
  EXPECT_EQ(o.response, json::Value(false));

  // A null item is allowed in an object list, so the two items are kept.
  server.enqueue(reply(200, R"([{"id":"1"},null])"));
  auto l = exchange(Shape::kObjectList, "GET", server.url("/x"), "", std::nullopt, {});
  ASSERT_TRUE(l.answered);
  EXPECT_FALSE(l.err);
  EXPECT_EQ(l.response.size(), 2u);

  // A string item fails the whole list and leaves the response null, not a partial list.
  server.enqueue(reply(200, R"([{"id":"1"},"x"])"));
  auto bad = exchange(Shape::kObjectList, "GET", server.url("/x"), "", std::nullopt, {});
  EXPECT_TRUE(bad.err);
  EXPECT_TRUE(bad.response.is_null());
}

TEST_F(ChatExchange, RetryAfterOnUnexpectedStatus) {
  // The hint is taken from the headers even though the unexpected status leaves the body unread.
  server.enqueue(reply(503, "{}", {{"Retry-After", "30"}}));
  auto r = exchange(Shape::kObject, "GET", server.url("/x"), "", std::nullopt, {200});
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(retryAfterOf(r), 30);
  EXPECT_EQ(r.err.message(), "request failed: status 503");
}

TEST_F(ChatExchange, RequestHeadersAndBodies) {
  json::Value empty_map;  // a given reference to no dictionary
  json::Value body = json::Value::object({{"name", "x"}});
  struct Case {
    std::optional<json::Value> payload;
    std::string token;
    std::string want_body;
    std::string header;  // a header argument's value, sent as X-Case
  } cases[] = {
      {std::nullopt, "", "", ""},
      {empty_map, "abc", "null", ""},
      {body, "abc", R"({"name":"x"})", "v 1"},
  };
  for (const auto& c : cases) {
    server.enqueue(reply(200, "{}"));
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.header.empty()) headers.emplace_back("X-Case", c.header);
    auto r = exchange(Shape::kObject, "PATCH", server.url("/y"), c.token, c.payload, {200}, std::move(headers));
    ASSERT_FALSE(r.err) << r.err.message();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, "PATCH");
    EXPECT_EQ(reqs[i].body, cases[i].want_body);
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[i].header("Accept"), "application/json");
    if (cases[i].token.empty()) {
      EXPECT_FALSE(reqs[i].header("Authorization").has_value());
    } else {
      // Authorization is sent only for a non-empty token, as "Bearer " followed by it.
      EXPECT_EQ(reqs[i].header("Authorization"), "Bearer " + cases[i].token);
    }
    if (cases[i].header.empty()) {
      EXPECT_FALSE(reqs[i].header("X-Case").has_value());
    } else {
      EXPECT_EQ(reqs[i].header("X-Case"), cases[i].header);
    }
  }
}

TEST_F(ChatExchange, LocalFailuresSendNothing) {
  struct Case {
    std::string method;
    std::string url;
  } cases[] = {
      {"GET", "http://[::1"},
      {"GET", "/relative/only"},
      {"BAD METHOD", server.url("/x")},
  };
  for (const auto& c : cases) {
    // An unparseable URL, a relative URL and a method with a space are all refused before any
    // connection. The result is unanswered with an error, and the server count stays 0.
    auto r = exchange(Shape::kObject, c.method, c.url, "", std::nullopt, {});
    EXPECT_FALSE(r.answered) << c.url;
    EXPECT_TRUE(r.err) << c.url;
  }
  EXPECT_EQ(server.request_count(), 0u);

  // A transport failure: no envelope.
  ScriptedResponse drop;
  drop.drop_without_answer = true;
  // The server closes without answering, which fails in transport rather than yielding a status.
  server.enqueue(drop);
  auto t = exchange(Shape::kObject, "GET", server.url("/x"), "", std::nullopt, {});
  EXPECT_FALSE(t.answered);
  EXPECT_TRUE(t.err);

  // A payload that cannot be encoded.
  auto nan = exchange(Shape::kObject, "POST", server.url("/x"), "",
                      json::Value::object({{"n", json::Value(std::nan(""))}}), {});
  EXPECT_FALSE(nan.answered);
  EXPECT_TRUE(nan.err);
}

TEST_F(ChatExchange, HostileIdsAreEscapedOrRefused) {
  static constexpr OperationRow kLeave =
      objectRow("Leave", "DELETE", "%s/api/v1/guilds/%s/leave", {204}, {Arg::kPathID});
  struct Case {
    std::string id;
    std::string path;  // "" when refused
  } cases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "/api/v1/guilds/3f2504e0-4f89-11d3-9a0c-0305e82c3301/leave"},
      {"12345", "/api/v1/guilds/12345/leave"},
      {"abc#", "/api/v1/guilds/abc%23/leave"},
      {"a/b", "/api/v1/guilds/a%2Fb/leave"},
      {"x?y=1", "/api/v1/guilds/x%3Fy=1/leave"},
      {" g ", "/api/v1/guilds/%20g%20/leave"},
      {"", ""},
      {".", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::size_t before = server.request_count();
    // Every request gets 204, which is the row's only accepted status, so an accepted case fails
    // only if its path is wrong.
    server.set_handler([](const testing::RecordedRequest&) { return reply(204, ""); });
    const rows::ArgValue args[] = {c.id};
    // The base ends in extra slashes, yet each recorded target starts with a single "/api/v1", so
    // they are trimmed before the path is joined.
    auto r = rows::run(kLeave, rows::RowCall{ctx, rows::borrowed(client), server.url("/") + "//", "t", 0, args});
    ASSERT_TRUE(r.answered);
    if (c.path.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_FALSE(r.error.empty());
      EXPECT_TRUE(r.err);
      EXPECT_EQ(server.request_count(), before);
    } else {
      EXPECT_FALSE(r.err) << r.err.message();
      ASSERT_EQ(server.request_count(), before + 1);
      EXPECT_EQ(server.requests().back().target, c.path);
    }
  }
}

TEST_F(ChatExchange, LogLinesOnlyForDriveCallsAndNeverTheirSecrets) {
  text::LogCapture capture;
  server.enqueue(reply(200, R"({"secret_body":"s3cr3t"})"));
  // The fragment is dropped from the logged endpoint, and payload_bytes counts the encoded body:
  // {"a":1} is 7 bytes. The three lines are request, response and success, and neither the reply
  // body nor the token appears.
  auto ok = exchange(Shape::kObject, "POST", server.url("/api/v1/drive/files?x=1") + "#frag", "tok-123",
                     json::Value::object({{"a", 1}}), {201, 200});
  ASSERT_FALSE(ok.err);
  std::string endpoint = server.url("/api/v1/drive/files?x=1");
  std::vector<std::string> want{
      "[drive-share] tessik.doJSON request method=POST endpoint=" + endpoint + " expected=[201 200] payload_bytes=7",
      "[drive-share] tessik.doJSON response method=POST endpoint=" + endpoint + " status=200",
      "[drive-share] tessik.doJSON success method=POST endpoint=" + endpoint + " status=200",
  };
  EXPECT_EQ(capture.lines(), want);
  EXPECT_FALSE(capture.contains("s3cr3t"));
  EXPECT_FALSE(capture.contains("tok-123"));

  capture.clear();
  server.enqueue(reply(409, "{}"));
  (void)exchange(Shape::kObject, "GET", server.url("/api/v1/attachments"), "", std::nullopt, {200});
  EXPECT_TRUE(capture.contains("tessik.doJSON unexpected status method=GET endpoint=" +
                               server.url("/api/v1/attachments") + " status=409 expected=[200]"));

  capture.clear();
  server.enqueue(reply(200, "{}"));
  (void)exchange(Shape::kObject, "GET", server.url("/api/v1/guilds/g/channels"), "", std::nullopt, {});
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace tv::tessik
