// Rows of every service against a loopback HTTPS service: the bearer rules,
// each service's envelope and error style, refused path segments, the body
// and query kinds, the idempotency key and the timeout copy.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/response.h"
#include "controllers/billing/subscription_codec.h"
#include "controllers/meetingsvc/meeting_service.h"
#include "controllers/rows/engine.h"
#include "controllers/tessik/operations.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::rows {
namespace {

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::trustingClient;

// Placeholders against arguments, with the kinds rows of every service use.
static_assert(detail::rowIsWellFormed("%s/u/%d/p%o", {Arg::kMe, Arg::prefix("g"), Arg::query("q"), Arg::kIdempotencyKey}));
// A trimmed text argument fills the single path slot after the base URL, while a bool body field
// needs no slot in the template at all.
static_assert(detail::rowIsWellFormed("%s/a/%s", {Arg::trimmed("x"), Arg::field("f", Kind::kBool)}));
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kBody, Arg::field("f")}));          // body object beside fields
static_assert(!detail::rowIsWellFormed("%s/a%o", {Arg::kPathID}));                      // text in a prefix slot
static_assert(!detail::rowIsWellFormed("%s/a/%s", {Arg::prefix("g")}));                 // prefix in a text slot
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::query("")}));                      // a query parameter has a name
// The same idempotency-key argument given twice makes the row ill formed.
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kIdempotencyKey, Arg::kIdempotencyKey}));
// A prefix with a trailing literal, an optional last segment and fixed body
// members.
static_assert(detail::rowIsWellFormed("%s%o/c%t", {Arg::prefix("g", "b"), Arg::kLastSegment}));
static_assert(!detail::rowIsWellFormed("%s/a%t/b", {Arg::kLastSegment}));  // text after the last segment
// No slot of any kind, a prefix slot included, may come after the last-segment slot.
static_assert(!detail::rowIsWellFormed("%s/a%t%o", {Arg::kLastSegment, Arg::prefix("g")}));
static_assert(!detail::rowIsWellFormed("%s/a/%s", {Arg::kLastSegment}));   // last segment in a text slot
static_assert(!detail::rowIsWellFormed("%s/a%t", {Arg::kPathID}));         // text in a last-segment slot
// A fixed member may carry an empty value and still sit beside an ordinary body field.
static_assert(detail::rowIsWellFormed("%s/a", {Arg::fixed("f", ""), Arg::field("g")}));
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kBody, Arg::fixed("f", "v")}));  // fixed beside a body object
// The fixed-text kind is accepted only as a body member, never in the query place.
static_assert(!detail::rowIsWellFormed("%s/a", {ArgSpec{Kind::kFixedText, Place::kQuery, "f", {}, "v"}}));
// An ordinary text argument may not carry the value slot that fixed members use, here in the query
// place.
static_assert(!detail::rowIsWellFormed("%s/a", {ArgSpec{Kind::kText, Place::kQuery, "f", {}, "v"}}));
// JSON text is the whole body, after the path; a kept text is a query pair.
static_assert(detail::rowIsWellFormed("%s/a/%s", {Arg::kPathID, Arg::kJSONBody}));
// An optional JSON body is still the whole body, so it cannot share the body with a field.
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kOptionalJSONBody, Arg::field("f")}));
// A JSON text body and a body object both claim the whole body, so the pair is refused.
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kJSONBody, Arg::kBody}));
// The JSON text must come after the path arguments; putting it before the path ID is refused.
static_assert(!detail::rowIsWellFormed("%s/a/%s", {Arg::kJSONBody, Arg::kPathID}));
// JSON text is never one member of a body, only the body itself.
static_assert(!detail::rowIsWellFormed("%s/a", {ArgSpec{Kind::kJSONText, Place::kBodyField, "f"}}));
// A kept text always becomes a query pair, so a path place is refused for it.
static_assert(!detail::rowIsWellFormed("%s/a/%s", {ArgSpec{Kind::kKeptText, Place::kPath}}));
// A query value in the template keeps the template's order: no query
// arguments beside it.
static_assert(detail::rowIsWellFormed("%s/a?s=%q&n=%d", {Arg::trimmed(), Arg::kRoleID}));
// The role ID cannot fill the %q slot; the accepted form on the line above puts a trimmed text in
// %q and the role ID in %d.
static_assert(!detail::rowIsWellFormed("%s/a?s=%q", {Arg::kRoleID}));
// Once the template spells out its query, a named query argument beside it is refused.
static_assert(!detail::rowIsWellFormed("%s/a?s=%q", {Arg::kPathID, Arg::query("n")}));
// A query object beside a template query is refused for the same reason.
static_assert(!detail::rowIsWellFormed("%s/a?s=%q", {Arg::kPathID, Arg::kQuery}));
// A fixed member is no argument of the page.
static_assert(OperationRow("R", "POST", "%s/a", {}, {Arg::fixed("f", "v"), Arg::field("g")}, Shape::kAny,
                           billing::kSubscriptionService)
                  .pageArgs() == 1);

// A descriptor that always sends a bearer header, on the account codec.
constexpr ServiceDescriptor kAlwaysBearer{"always", BaseURL::kAccountService, ClientKind::kAPI, Bearer::kAlways, "",
                                          {}, auth::kAccountService.codec};

// The service descriptors are taken by address; BodyAndQueryKinds compares a row's service against
// kSub to decide whether the billing contract header must be present.
const ServiceDescriptor* const kChat = &tessik::kChatService;
const ServiceDescriptor* const kAccount = &auth::kAccountService;
const ServiceDescriptor* const kSub = &billing::kSubscriptionService;

// The list of expected statuses, here 200, is read by BearerRulesOfEachService to pick the status
// of the scripted reply.
constexpr OperationRow kChatGet{"ChatGet", "GET", "%s/api/v1/guilds/%s", {200}, {Arg::kPathID}, Shape::kObject,
                                tessik::kChatService};
// The refusal payload of an empty object is checked in RefusedSegmentsSendNothing: a locally
// refused call carries {} as its response.
constexpr OperationRow kChatBool{"ChatBool", "DELETE", "%s/api/v1/guilds/%s", {204}, {Arg::kPathID}, Shape::kBool,
                                 tessik::kChatService, BoolRule::kBody, BodyRule::kNone, RefusalPayload::kEmptyObject};
// %d is filled by the signed-in user (kMe), which uses up no positional argument, so one value
// feeds the fields query; a blank value falls back to "all".
constexpr OperationRow kAccountProfile{"AccountProfile",
                                       "GET",
                                       "%s/api/v1/users/%d/profile",
                                       {200},
                                       {Arg::kMe, Arg::query("fields", Kind::kTrimmedText, "all")},
                                       Shape::kAny,
                                       auth::kAccountService};
constexpr OperationRow kAccountItem{"AccountItem", "GET", "%s/api/v1/items/%s", {200}, {Arg::kPathID}, Shape::kAny,
                                    auth::kAccountService};
// Built on kAlwaysBearer, this row sends an Authorization header even when the token is empty, as
// the end of BearerRulesOfEachService checks.
constexpr OperationRow kAlways{"Always", "GET", "%s/api/v1/ping", {200}, {}, Shape::kAny, kAlwaysBearer};
// With args {"p 1", "  ", 3, true, " k-1 "} the path becomes p%201, the blank reason falls back to
// "none", the key is trimmed to k-1, and the body lists its members as auto, reason, seats rather
// than in declaration order.
constexpr OperationRow kSubscribe{"Subscribe",
                                  "POST",
                                  "%s/api/v1/billing/plans/%s/subscribe",
                                  {},
                                  {Arg::kPathID, Arg::field("reason", Kind::kTrimmedText, "none"),
                                   Arg::field("seats", Kind::kInteger), Arg::field("auto", Kind::kBool),
                                   Arg::kIdempotencyKey},
                                  Shape::kAny,
                                  billing::kSubscriptionService};
// A DELETE with no body arguments; TimeoutCopyOnlyWhereTheServiceAsksForIt expects a 35 second
// client copy for it.
constexpr OperationRow kRemoveCard{"RemoveCard", "DELETE", "%s/api/v1/billing/cards/%s", {}, {Arg::kPathID},
                                   Shape::kAny, billing::kSubscriptionService};
// BodyRule::kEmptyObject makes a row without any arguments still send "{}" with a Content-Type.
constexpr OperationRow kTouch{"Touch", "POST", "%s/api/v1/billing/touch", {}, {}, Shape::kAny,
                              billing::kSubscriptionService, BoolRule::kBody, BodyRule::kEmptyObject};
// The prefix "regions" fills %o, so "eu" gives /regions/eu and "" drops the segment;
// RowBearer::kNone keeps the Authorization header off even when a token is present.
constexpr OperationRow kCatalog{"Catalog",
                                "GET",
                                "%s/api/v1/billing%o/catalog",
                                {},
                                {Arg::prefix("regions"), Arg::query("page", Kind::kInteger), Arg::kQuery},
                                Shape::kAny,
                                billing::kSubscriptionService,
                                BoolRule::kBody,
                                BodyRule::kNone,
                                RefusalPayload::kShape,
                                RowBearer::kNone};

// Each test gets a fresh loopback server and a client that trusts that server's certificate.
class Rows : public ::testing::Test {
 protected:
  HttpsServer server;
  // Members are initialised in declaration order, so server has to be declared above client, which
  // is built from it.
  std::shared_ptr<net::Client> client = std::make_shared<net::Client>(trustingClient(server));
  Context ctx = Context::background();

  // Runs a row; the envelope decoded.
  json::Value run(const OperationRow& row, std::vector<ArgValue> args, std::string_view token = "tok",
                  std::int64_t user = 42) {
    // The call is run and its outcome is written as the envelope JSON the front end receives;
    // token and user stand in for the signed-in state.
    WrittenOutcome out = rows::write(rows::run(row, RowCall{ctx, client, server.url("/") + "/", token, user, args}));
    EXPECT_FALSE(out.unwritable);
    json::Value v;
    // A false result from decode means the text parsed, as the well-formed expected envelopes show
    // where they are decoded.
    EXPECT_FALSE(json::decode(out.json, v)) << out.json;
    return v;
  }
  // A missing or non-string member gives "<absent>", so tests can tell a missing error from an
  // empty one.
  std::string text(const json::Value& env, std::string_view key) {
    const json::Value* v = env.get(key);
    return v && v->as_string() ? std::string(*v->as_string()) : std::string("<absent>");
  }
};

// Each case checks the Authorization header sent, or, for a refused call, that no request reached
// the server at all.
TEST_F(Rows, BearerRulesOfEachService) {
  struct Case {
    const char* label;
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string token;
    std::optional<std::string> header;  // nullopt: none sent
    bool refused = false;               // 401 locally, nothing sent
  } cases[] = {
      {"chat sends a token", &kChatGet, {"g"}, "t1", "Bearer t1"},
      {"chat signed out sends none", &kChatGet, {"g"}, "", std::nullopt},
      {"account sends a token", &kAccountItem, {"i"}, "t2", "Bearer t2"},
      {"account signed out sends none", &kAccountItem, {"i"}, "", std::nullopt},
      {"subscription sends the trimmed token", &kRemoveCard, {"c"}, " t3 ", "Bearer t3"},
      {"subscription signed out is refused", &kRemoveCard, {"c"}, " ", std::nullopt, true},
      {"no-bearer row sends none while signed in", &kCatalog, {"", std::int64_t{1}}, "t4", std::nullopt},
      {"always-bearer row", &kAlways, {}, "t5", "Bearer t5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The count taken before the call lets a refused case prove that nothing went out.
    std::size_t before = server.request_count();
    // A reply is queued only for calls that will be sent, so no reply is left over; the status is
    // the row's first expected one, or 200 when the row lists none, as kRemoveCard does.
    if (!c.refused) server.enqueue(reply(c.row->expected.size() ? c.row->expected[0] : 200, "{}"));
    json::Value env = run(*c.row, c.args, c.token);
    if (c.refused) {
      EXPECT_EQ(server.request_count(), before);
      EXPECT_EQ(env.get("status_code")->as_int64(), 401);
      EXPECT_EQ(text(env, "error"), "authentication required");
      continue;
    }
    ASSERT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(server.requests().back().header("Authorization"), c.header);
  }
  // Always: the header goes out also without a token.
  server.enqueue(reply(200, "{}"));
  // The always-bearer row with an empty token still sends the header.
  run(kAlways, {}, "");
  auto sent = server.requests().back().header("Authorization");
  ASSERT_TRUE(sent);
  // The value is trimmed before comparing, so "Bearer" and "Bearer " both pass.
  EXPECT_EQ(std::string(text::trim(*sent)), "Bearer");
}

// Each service shapes success, error bodies and non-JSON replies in its own way; both sides are
// re-encoded before comparing.
TEST_F(Rows, EachServiceWritesItsEnvelope) {
  struct Case {
    const char* label;
    const OperationRow* row;
    tv::testing::ScriptedResponse answer;
    std::string want;  // the envelope as the front end gets it
  } cases[] = {
      {"chat accepted", &kChatGet, reply(200, R"({"user_id":5})"),
       R"({"error":"","response":{"user_id":"5"},"status_code":200})"},
      {"chat refused status", &kChatGet, reply(403, R"({"secret":1})"),
       R"({"error":"request failed: status 403","response":null,"status_code":403})"},
      {"account accepted", &kAccountItem, reply(200, R"({"a":1})"),
       R"({"status_code":200,"error":"","response":{"a":1}})"},
      {"account credential style", &kAccountItem,
       reply(401, R"({"code":"AUTH_TOKEN_EXPIRED","request_id":"r-1"})"),
       R"({"code":"AUTH_TOKEN_EXPIRED","request_id":"r-1","status_code":401,"error":")" + std::string(auth::kText401) +
           R"(","response":null})"},
      {"account reply that is no JSON", &kAccountItem, reply(200, "<html>"),
       R"({"code":"AUTH_INVALID_RESPONSE","status_code":502,"error":")" + std::string(auth::kTextInvalidResponse) +
           R"(","response":null})"},
      {"subscription detail after a null details", &kRemoveCard,
       reply(404, R"({"details":null,"detail":"card gone","code":"CARD_GONE"})", {{"X-Request-ID", "q-7"}}),
       R"({"code":"CARD_GONE","error":"card gone","request_id":"q-7","response":{"code":"CARD_GONE","detail":"card gone","details":null},"status_code":404})"},
      {"subscription details list", &kRemoveCard, reply(409, R"({"details":["a",2]})"),
       R"({"error":"[a 2]","response":{"details":["a",2]},"status_code":409})"},
      {"subscription page", &kRemoveCard, reply(502, "  <p>down</p>\n"),
       R"({"error":"502 Bad Gateway","response":"<p>down</p>","status_code":502})"},
      {"subscription 204", &kRemoveCard, reply(204), R"({"error":"","status_code":204})"},
      {"subscription number code", &kRemoveCard, reply(200, R"({"code":7})"),
       R"({"error":"","response":{"code":7},"status_code":200})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.enqueue(c.answer);
    // Every row here takes one path ID, so {"x"} suits each case.
    json::Value env = run(*c.row, {"x"});
    json::Value want;
    ASSERT_FALSE(json::decode(c.want, want));
    // value_or("") makes a failed encoding show up as a mismatch instead of throwing.
    EXPECT_EQ(json::to_json(env).value_or(""), json::to_json(want).value_or("")) << c.want;
  }
  // No reply at all, each on a connection of its own (a dropped reused
  // connection would be tried again by the transport).
  tv::testing::ScriptedResponse drop;
  // The server drops this connection without sending any answer.
  drop.drop_without_answer = true;
  server.enqueue(drop);
  // A new client forces a new connection for this call.
  client = std::make_shared<net::Client>(trustingClient(server));
  json::Value acct = run(kAccountItem, {"x"});
  // The account service reports a lost connection with its network code and status 0.
  EXPECT_EQ(text(acct, "code"), auth::kCodeNetwork);
  EXPECT_EQ(acct.get("status_code")->as_int64(), 0);
  server.enqueue(drop);
  client = std::make_shared<net::Client>(trustingClient(server));
  json::Value sub = run(kRemoveCard, {"x"});
  // The subscription service also uses status 0, but with a non-empty error text.
  EXPECT_EQ(sub.get("status_code")->as_int64(), 0);
  EXPECT_NE(text(sub, "error"), "");
  server.enqueue(drop);
  client = std::make_shared<net::Client>(trustingClient(server));
  // For chat, the written envelope of a lost connection decodes to null.
  EXPECT_TRUE(run(kChatGet, {"x"}).is_null());
}

// Empty, "." and ".." path IDs are refused locally with 400; no reply is queued anywhere in this
// test.
TEST_F(Rows, RefusedSegmentsSendNothing) {
  for (const OperationRow* row : {&kChatGet, &kChatBool, &kAccountItem, &kRemoveCard}) {
    for (const char* id : {"", ".", ".."}) {
      SCOPED_TRACE(std::string(row->name) + " [" + id + "]");
      json::Value env = run(*row, {id});
      EXPECT_EQ(env.get("status_code")->as_int64(), 400);
      EXPECT_NE(text(env, "error"), "");
      EXPECT_NE(text(env, "error"), "<absent>");
      // A refusal carries the row's refusal payload.
      if (row == &kChatBool) {
        EXPECT_EQ(*env.get("response"), json::Value::object());
      }
    }
  }
  // The signed-in user's ID is required where a row names it.
  json::Value env = run(kAccountProfile, {"x"}, "tok", 0);
  EXPECT_EQ(env.get("status_code")->as_int64(), 401);
  // A count of zero shows that none of the refusals in this test sent a request.
  EXPECT_EQ(server.request_count(), 0u);
}

// The cases check the exact target, body, Content-Type and Idempotency-Key each argument kind
// produces; a space becomes %20 in the path but + in the query, and query pairs come out sorted by
// name.
TEST_F(Rows, BodyAndQueryKinds) {
  struct Case {
    const char* label;
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string target;
    std::string body;  // "" with no Content-Type when no body is sent
    std::string key;   // the Idempotency-Key sent ("" none)
  } cases[] = {
      {"fields from positional arguments, trimmed text default", &kSubscribe,
       {"p 1", "  ", std::int64_t{3}, true, " k-1 "}, "/api/v1/billing/plans/p%201/subscribe",
       R"({"auto":true,"reason":"none","seats":3})", "k-1"},
      {"trimmed text kept", &kSubscribe, {"p", " why ", std::int64_t{-1}, false}, "/api/v1/billing/plans/p/subscribe",
       R"({"auto":false,"reason":"why","seats":-1})", ""},
      {"no body", &kRemoveCard, {"c/1"}, "/api/v1/billing/cards/c%2F1", "", ""},
      {"an empty object", &kTouch, {}, "/api/v1/billing/touch", "{}", ""},
      {"prefix, query parameter and query object", &kCatalog,
       {"eu", std::int64_t{2}, QueryValues{{"b", "x y"}, {"a", ""}}}, "/api/v1/billing/regions/eu/catalog?b=x+y&page=2",
       "", ""},
      {"no prefix, no query", &kCatalog, {"", std::int64_t{0}}, "/api/v1/billing/catalog?page=0", "", ""},
      {"signed-in user and a defaulted query", &kAccountProfile, {" "}, "/api/v1/users/42/profile?fields=all", "", ""},
  };
  // A fresh 200 reply is queued for every case, since each of them is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.enqueue(reply(200, "{}"));
    run(*c.row, c.args);
    auto sent = server.requests().back();
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.body, c.body);
    // Content-Type appears exactly when a body is sent.
    EXPECT_EQ(sent.header("Content-Type").has_value(), !c.body.empty());
    EXPECT_EQ(sent.header("Idempotency-Key").value_or(""), c.key);
    // Every subscription row also carries the billing contract header with the value "2".
    if (c.row->service == kSub) {
      EXPECT_EQ(sent.header("X-Tromvale-Billing-Contract"), "2");
    }
  }
  // A line break in the key is refused before anything is sent.
  for (const char* key : {"a\r\nX-Evil: 1", "a\nb", "a\rb"}) {
    std::size_t before = server.request_count();
    json::Value env = run(kSubscribe, {"p", "", std::int64_t{1}, true, key});
    EXPECT_EQ(server.request_count(), before);
    EXPECT_EQ(env.get("status_code")->as_int64(), 400);
  }
}

constexpr OperationRow kJSONBodyRow{"JSONBody", "POST", "%s/api/v1/notes/%s", {}, {Arg::kPathID, Arg::kJSONBody},
                                    Shape::kAny, meetingsvc::kMeetingService};
constexpr OperationRow kOptionalJSONBodyRow{"OptionalJSONBody", "PATCH", "%s/api/v1/notes", {},
                                            {Arg::kOptionalJSONBody}, Shape::kAny, meetingsvc::kMeetingService};
// Kept pairs go out even when empty, while the plain limit pair is dropped when empty; sorting
// puts from, limit, to in that order.
constexpr OperationRow kKeptQueryRow{"KeptQuery", "GET", "%s/api/v1/range", {},
                                     {Arg::kept("to"), Arg::kept("from"), Arg::query("limit")}, Shape::kAny,
                                     meetingsvc::kMeetingService};
// The second argument true marks X-Always, which is sent even when its value is empty.
constexpr OperationRow kHeaderRow{"Headers", "GET", "%s/api/v1/ping", {},
                                  {Arg::header("X-Sometimes"), Arg::header("X-Always", true)}, Shape::kAny,
                                  meetingsvc::kMeetingService};
// A header argument has to be text, so the integer kind is refused.
static_assert(!detail::rowIsWellFormed("%s/a", {ArgSpec{Kind::kInteger, Place::kHeader, "X-N"}}));
// A header argument needs a name.
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::header("")}));
// The query spelled in the template keeps its own order, status before limit, and an empty status
// stays in.
constexpr OperationRow kOrderedQueryRow{"OrderedQuery", "GET", "%s/api/v1/list/%s?status=%q&limit=%d", {},
                                        {Arg::kPathID, Arg::trimmed(), Arg::kRoleID}, Shape::kAny,
                                        meetingsvc::kMeetingService};

// JSON text goes out compact with its members and numbers as written, and
// a text that is not exactly one JSON value is refused before anything is
// sent; kept query pairs go out also when empty.
TEST_F(Rows, JSONTextBodiesAndKeptQueryPairs) {
  // Here JSON text keeps its member order and number spellings (1.50, 1e2, -0) and only loses its
  // whitespace.
  struct Sent {
    const char* label;
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string target;
    std::optional<std::string> body;  // nullopt: no body and no Content-Type
  } sent[] = {
      {"members and numbers as given", &kJSONBodyRow, {"n", " {\"z\": 1.50, \"a\": [1e2, -0]}\n"},
       "/api/v1/notes/n", R"({"z":1.50,"a":[1e2,-0]})"},
      {"a JSON text that is no object", &kJSONBodyRow, {"n", "\"hi\""}, "/api/v1/notes/n", R"("hi")"},
      {"an optional body left empty", &kOptionalJSONBodyRow, {""}, "/api/v1/notes", std::nullopt},
      {"an optional body given", &kOptionalJSONBodyRow, {"[]"}, "/api/v1/notes", "[]"},
      {"kept pairs with empty values", &kKeptQueryRow, {"", "", ""}, "/api/v1/range?from=&to=", std::nullopt},
      {"kept pairs escaped, an empty plain pair dropped", &kKeptQueryRow, {"a b", "x&y=", ""},
       "/api/v1/range?from=x%26y%3D&to=a+b", std::nullopt},
      {"a plain pair with a value", &kKeptQueryRow, {"1", "0", "5"}, "/api/v1/range?from=0&limit=5&to=1",
       std::nullopt},
      {"query values in the template's order, an empty one kept", &kOrderedQueryRow, {"a b", "  ", std::int64_t{5}},
       "/api/v1/list/a%20b?status=&limit=5", std::nullopt},
      {"a query value escaped as one", &kOrderedQueryRow, {"x", " a&b c/. ", std::int64_t{-1}},
       "/api/v1/list/x?status=a%26b+c%2F.&limit=-1", std::nullopt},
  };
  for (const auto& c : sent) {
    SCOPED_TRACE(c.label);
    server.enqueue(reply(200, "{}"));
    run(*c.row, c.args);
    const auto got = server.requests().back();
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body.value_or(""));
    EXPECT_EQ(got.header("Content-Type").has_value(), c.body.has_value());
  }
  // Header arguments: an empty one is left out unless it is sent always.
  struct Headers {
    std::vector<ArgValue> args;
    std::optional<std::string> sometimes, always;
  } headers[] = {
      {{"", ""}, std::nullopt, ""},
      {{"a", "b"}, "a", "b"},
  };
  for (const auto& c : headers) {
    server.enqueue(reply(200, "{}"));
    run(kHeaderRow, c.args);
    const auto got = server.requests().back();
    EXPECT_EQ(got.header("X-Sometimes"), c.sometimes);
    EXPECT_EQ(got.header("X-Always"), c.always);
  }
  // Invalid JSON text is refused locally with status 500, the parser's message as error, and no
  // response member.
  struct Refused {
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string error;
  } refused[] = {
      {&kJSONBodyRow, {"n", ""}, "unexpected end of JSON input"},
      {&kJSONBodyRow, {"n", "{} {}"}, "invalid trailing JSON data"},
      {&kJSONBodyRow, {"n", "{\"a\":}"}, "invalid character in JSON input"},
      {&kOptionalJSONBodyRow, {" "}, "unexpected end of JSON input"},
      {&kOptionalJSONBodyRow, {"nope"}, "invalid JSON literal"},
  };
  // The request count checks that no refused body reached the server.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    const std::size_t before = server.request_count();
    json::Value env = run(*c.row, c.args);
    EXPECT_EQ(server.request_count(), before);
    // Unlike the empty-string case in the sent table, a whitespace-only optional body counts as
    // malformed rather than absent.
    EXPECT_EQ(env.get("status_code")->as_int64(), 500);
    EXPECT_EQ(text(env, "error"), c.error);
    EXPECT_EQ(env.get("response"), nullptr);
  }
}

// clientFor returns a copy with a 35 second timeout for the subscription DELETE, and the given
// client itself for the GET and chat rows.
TEST_F(Rows, TimeoutCopyOnlyWhereTheServiceAsksForIt) {
  EXPECT_EQ(clientFor(kRemoveCard, client)->options().timeout, std::chrono::seconds(35));
  // Comparing the pointers shows that no copy was made.
  EXPECT_EQ(clientFor(kCatalog, client), client);  // a GET
  EXPECT_EQ(clientFor(kChatGet, client), client);
  EXPECT_EQ(client->options().timeout.count(), 0);  // the given client is never changed
  (void)kChat;
  (void)kAccount;
}

}  // namespace
}  // namespace tv::rows
