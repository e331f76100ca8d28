/*
 * Checks chat-service rows end to end against a local HTTPS server through the row_testing
 * helpers. It covers row well-formedness at compile time, and every guild row's method, target,
 * body and accepted statuses. It also covers both boolean reading rules, path-segment escaping and
 * local refusals, account-ID checks, query and body encoding, failures that leave no envelope, and
 * the written chat envelope. Each case checks both the request that reached the server and the
 * outcome, usually also through rows::write and a JSON decode of the envelope.
 */
#include "controllers/tessik/operations.h"
#include "controllers/tessik/testing/row_calls.h"

#include <gtest/gtest.h>

#include <set>

#include "controllers/tessik/guild_operations.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::tessik {
namespace {

using namespace row_testing;

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::trustingClient;
using tv::testing::ScriptedResponse;

// Rows are checked when they are compiled.
static_assert(detail::rowIsWellFormed("%s/a/%s/b/%d", {Arg::kPathID, Arg::kRoleID}));
// A trailing kQuery needs no placeholder; it goes on the URL's query.
static_assert(detail::rowIsWellFormed("%s/a/%s", {Arg::kPathID, Arg::kQuery}));
static_assert(!detail::rowIsWellFormed("%s/a/%s", {}));                                  // placeholder without argument
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kPathID}));                         // argument without placeholder
static_assert(!detail::rowIsWellFormed("%s/a/%d", {Arg::kPathID}));                      // text in a number slot
static_assert(!detail::rowIsWellFormed("%s/a/%s", {Arg::kUserID}));                      // number in a text slot
static_assert(!detail::rowIsWellFormed("%s/a", {Arg::kQuery, Arg::kBody}));              // two trailing arguments
static_assert(!detail::rowIsWellFormed("%s/a/%s", {Arg::kBody, Arg::kPathID}));          // body before the path
static_assert(!detail::rowIsWellFormed("%d/a", {}));                                     // the base is a text
static_assert(!detail::rowIsWellFormed("%s/a/%x", {Arg::kPathID}));                      // unknown verb
static_assert(!detail::rowIsWellFormed("%s/a%", {}));                                    // stray percent

class Operations : public ::testing::Test {
 protected:
  HttpsServer server;
  net::Client client = trustingClient(server);
  Context ctx = Context::background();
  // server.url("/") plus a second "/" makes a base ending in two slashes; rows must trim them so
  // that targets start with a single "/api".
  std::string base() const { return server.url("/") + "/"; }  // trailing slashes are dropped
};

// Parses JSON text into a row body argument; a parse failure fails the test here.
Body body(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v));
  return Body{std::move(v)};
}

// Every guild row with its method, path and accepted statuses as the service
// defines them, checked against what goes over the wire.
TEST_F(Operations, GuildRowsSendTheirRequestAndAcceptOnlyTheirStatuses) {
  // One case per guild row. `body` is the request body text expected on the wire; "" means none
  // was sent.
  struct Case {
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string method;
    std::string target;
    std::set<int> accepted;
    std::string body;  // what is sent
  } cases[] = {
      {&GetGuild, {"g1"}, "GET", "/api/v1/guilds/g1", {200}, ""},
      {&UpdateGuild, {"g1", body(R"({"name":"n"})")}, "PATCH", "/api/v1/guilds/g1", {200}, R"({"name":"n"})"},
      {&DeleteGuild, {"g1"}, "DELETE", "/api/v1/guilds/g1", {204}, ""},
      {&LeaveGuild, {"g1"}, "DELETE", "/api/v1/guilds/g1/leave", {204}, ""},
      {&BanGuildMember, {"g1", "42"}, "POST", "/api/v1/guilds/g1/ban/42", {204}, ""},
      {&ListGuildInvites, {"g1", QueryValues{{"status", "open"}}}, "GET", "/api/v1/guilds/g1/invites?status=open",
       {200}, ""},
      {&CreateGuildInvite, {"g1", "12", body("{}")}, "POST", "/api/v1/guilds/g1/invites/users/12", {201}, "{}"},
      {&GetGuildInvite, {"g1", "i9"}, "GET", "/api/v1/guilds/g1/invites/i9", {200}, ""},
      {&AcceptGuildInvite, {"g1", "i9"}, "POST", "/api/v1/guilds/g1/invites/i9/accept", {204}, ""},
      {&DeclineGuildInvite, {"g1", "i9"}, "POST", "/api/v1/guilds/g1/invites/i9/decline", {204}, ""},
      {&RevokeGuildInvite, {"g1", "i9"}, "POST", "/api/v1/guilds/g1/invites/i9/revoke", {204}, ""},
      {&ListMyGuildInvites, {QueryValues{}}, "GET", "/api/v1/users/me/guild-invites", {200}, ""},
      {&ListGuildInviteLinks, {"g1"}, "GET", "/api/v1/guilds/g1/invite-links", {200}, ""},
      {&CreateGuildInviteLink, {"g1", body(R"({"max_uses":5})")}, "POST", "/api/v1/guilds/g1/invite-links", {201},
       R"({"max_uses":5})"},
      {&GetInviteLinkByCode, {"AbC"}, "GET", "/api/v1/invite-links/AbC", {200}, ""},
      {&ResolveGuildInvitationLink, {"AbC"}, "GET", "/api/v1/public/guild-invitations/AbC", {200}, ""},
      {&JoinGuildInvitationLink, {"AbC"}, "POST", "/api/v1/invite-links/AbC/join", {200}, ""},
      {&RevokeInviteLinkByCode, {"AbC"}, "POST", "/api/v1/invite-links/AbC/revoke", {204, 200}, ""},
      {&ListGuildJoinRequests, {"g1", QueryValues{{"limit", "5"}}}, "GET", "/api/v1/guilds/g1/join-requests?limit=5",
       {200}, ""},
      {&CreateGuildJoinRequest, {"g1", body(R"({"note":"hi"})")}, "POST", "/api/v1/guilds/g1/join-requests", {201},
       R"({"note":"hi"})"},
      {&GetGuildJoinRequest, {"g1", "r3"}, "GET", "/api/v1/guilds/g1/join-requests/r3", {200}, ""},
      {&CancelGuildJoinRequest, {"g1", "r3"}, "DELETE", "/api/v1/guilds/g1/join-requests/r3", {204}, ""},
      {&ApproveGuildJoinRequest, {"g1", "r3"}, "POST", "/api/v1/guilds/g1/join-requests/r3/approve", {204}, ""},
      {&RejectGuildJoinRequest, {"g1", "r3"}, "POST", "/api/v1/guilds/g1/join-requests/r3/reject", {204}, ""},
      {&ListGuildMembers, {"g1", QueryValues{{"q", "a b"}}}, "GET", "/api/v1/guilds/g1/members?q=a+b", {200}, ""},
      {&ListGuildUsers, {"g1"}, "GET", "/api/v1/guilds/g1/users", {200}, ""},
      {&ListGuildUsersWithQuery, {"g1", QueryValues{{"include_inactive", "true"}}}, "GET",
       "/api/v1/guilds/g1/users?include_inactive=true", {200}, ""},
      {&AddGuildMember, {"g1", body(R"({"user_id":"7"})")}, "POST", "/api/v1/guilds/g1/members", {201},
       R"({"user_id":"7"})"},
      {&RemoveGuildMember, {"g1", "7"}, "DELETE", "/api/v1/guilds/g1/members/7", {204, 200}, ""},
      {&ListGuildMemberRoles, {"g1", "7"}, "GET", "/api/v1/guilds/g1/members/7/roles", {200}, ""},
      {&ListGuildRoles, {"g1"}, "GET", "/api/v1/guilds/g1/roles", {200}, ""},
      {&CreateGuildRole, {"g1", body(R"({"name":"mod"})")}, "POST", "/api/v1/guilds/g1/roles", {201, 200},
       R"({"name":"mod"})"},
      {&GetGuildRole, {"g1", std::int64_t{-1}}, "GET", "/api/v1/guilds/g1/roles/-1", {200}, ""},
      {&UpdateGuildRole, {"g1", std::int64_t{5}, body("{}")}, "PATCH", "/api/v1/guilds/g1/roles/5", {200}, "{}"},
      {&DeleteGuildRole, {"g1", std::int64_t{5}}, "DELETE", "/api/v1/guilds/g1/roles/5", {204, 200}, ""},
      {&GetGuildRolePermissions, {"g1", std::int64_t{5}}, "GET", "/api/v1/guilds/g1/roles/5/permissions", {200}, ""},
      {&UpdateGuildRolePermissions, {"g1", std::int64_t{5}, body(R"({"bits":"3"})")}, "PUT",
       "/api/v1/guilds/g1/roles/5/permissions", {200}, R"({"bits":"3"})"},
      {&UpdateGuildDefaultPermissions, {"g1", body("{}")}, "PUT", "/api/v1/guilds/g1/permissions/default", {200},
       "{}"},
      {&AddGuildRoleMember, {"g1", std::int64_t{5}, "7"}, "POST", "/api/v1/guilds/g1/roles/5/members/7",
       {204, 201, 200}, ""},
      {&RemoveGuildRoleMember, {"g1", std::int64_t{5}, "7"}, "DELETE", "/api/v1/guilds/g1/roles/5/members/7",
       {204, 200}, ""},
      {&GetGuildStorage, {"g1"}, "GET", "/api/v1/guilds/g1/storage", {200}, ""},
      {&GetGuildAuditLogs, {"g1", QueryValues{{"before", "9"}, {"limit", ""}}}, "GET",
       "/api/v1/guilds/g1/audit-logs?before=9", {200}, ""},
  };

  // Every registered row is in the table, once.
  std::set<std::string_view> listed;
  // A duplicate name fails the insert, and every listed row must be in the table. With equal
  // sizes, the table and kGuildOperations hold the same names.
  for (const auto& c : cases) EXPECT_TRUE(listed.insert(c.row->name).second) << c.row->name;
  for (const OperationRow* row : kGuildOperations) EXPECT_TRUE(listed.count(row->name)) << row->name;
  EXPECT_EQ(listed.size(), std::size(kGuildOperations));

  // A reply body of the row's shape for a status that is accepted.
  auto okBody = [](const OperationRow& row, int status) -> std::string {
    // 204 replies carry no body. Other accepted replies fit the row's shape, and kObjectBody
    // boolean rows get an object.
    if (status == 204) return "";
    switch (row.shape) {
      case Shape::kObjectList: return R"([{"id":"x"}])";
      case Shape::kObject: return R"({"id":"x"})";
      case Shape::kBool: return row.boolRule == BoolRule::kObjectBody ? R"({"ok":true})" : "true";
      case Shape::kAny: break;
    }
    return "";
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row->name));
    // Each accepted status, then statuses the row must not accept.
    std::vector<int> statuses(c.accepted.begin(), c.accepted.end());
    // Adds whichever of 200, 201, 204 and 403 the row does not accept. E.g. RevokeInviteLinkByCode
    // ({200, 204}) is run with 200, 204, 201 and 403.
    for (int s : {200, 201, 204, 403}) {
      if (!c.accepted.count(s)) statuses.push_back(s);
    }
    for (int status : statuses) {
      SCOPED_TRACE(status);
      bool ok = c.accepted.count(status) > 0;
      // A refused status carries a body that must never show up in the envelope, except 204, which
      // stays empty.
      std::string answer = ok ? okBody(*c.row, status) : status == 204 ? "" : R"({"secret":"not read"})";
      server.enqueue(reply(status, answer));
      std::size_t before = server.request_count();
      rows::Outcome r = runOperation(*c.row, ctx, client, base(), "tok-1", c.args);
      // Every run, accepted or not, sends exactly one request.
      ASSERT_EQ(server.request_count(), before + 1);
      auto sent = server.requests().back();
      EXPECT_EQ(sent.method, c.method);
      EXPECT_EQ(sent.target, c.target);
      EXPECT_EQ(sent.body, c.body);
      EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
      ASSERT_TRUE(r.answered);
      auto form = rows::write(r);
      ASSERT_FALSE(form.unwritable);
      json::Value env;
      ASSERT_FALSE(json::decode(form.json, env));
      EXPECT_EQ(env.get("status_code")->as_int64(), status);
      if (ok) {
        EXPECT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(env.get("error")->as_string(), "");
        // Accepted boolean rows answer true in the envelope; other accepted replies answer
        // something non-null unless they are 204.
        if (c.row->shape == Shape::kBool) {
          EXPECT_EQ(*env.get("response"), json::Value(true));
        } else if (status != 204) {
          EXPECT_FALSE(env.get("response")->is_null());
        }
      } else {
        EXPECT_EQ(r.err.message(), "request failed: status " + std::to_string(status));
        EXPECT_EQ(env.get("error")->as_string(), r.err.message());
        // A refused status answers false for boolean rows and null for the others.
        EXPECT_EQ(*env.get("response"), c.row->shape == Shape::kBool ? json::Value(false) : json::Value());
      }
    }
  }
}

// The truth value of boolean rows: a body-checked row (AddGuildMember)
// against a row that reads an object and reports success only without an
// error (AddGuildRoleMember).
TEST_F(Operations, BooleanResultRules) {
  // AddGuildMember reads the body (kBody): empty, true and even false all count as success, while
  // an object is a decoding error. AddGuildRoleMember and RemoveGuildRoleMember read under
  // kObjectBody: success is any accepted status whose body is an object or blank. Their
  // Retry-After is never carried, while AddGuildMember keeps 30 even on a refused 429.
  struct Case {
    const char* name;
    const OperationRow* row;
    std::vector<ArgValue> args;
    ScriptedResponse answer;
    std::int64_t status;
    std::string error;  // also the error returned
    bool response;
    std::int64_t retry_after;
  } cases[] = {
      {"body empty", &AddGuildMember, {"g", Body{}}, reply(201), 201, "", true, 0},
      {"body true", &AddGuildMember, {"g", Body{}}, reply(201, "true"), 201, "", true, 0},
      {"body false still succeeds", &AddGuildMember, {"g", Body{}}, reply(201, "false"), 201, "", true, 0},
      {"object body is a decoding error", &AddGuildMember, {"g", Body{}}, reply(201, R"({"id":"1"})"), 201,
       "json: cannot decode object into a truth value", false, 0},
      {"unexpected status keeps Retry-After", &AddGuildMember, {"g", Body{}},
       reply(429, "", {{"Retry-After", "30"}}), 429, "request failed: status 429", false, 30},
      {"role member: 204", &AddGuildRoleMember, {"g", std::int64_t{1}, "7"}, reply(204), 204, "", true, 0},
      {"role member: object body", &AddGuildRoleMember, {"g", std::int64_t{1}, "7"}, reply(201, R"({"id":"1"})"),
       201, "", true, 0},
      {"role member: refused is no success", &AddGuildRoleMember, {"g", std::int64_t{1}, "7"},
       reply(403, R"({"error":"forbidden"})"), 403, "request failed: status 403", false, 0},
      {"role member: body that is no object", &AddGuildRoleMember, {"g", std::int64_t{1}, "7"}, reply(200, "true"),
       200, "json: cannot decode bool into an object", false, 0},
      {"role member: Retry-After not carried", &RemoveGuildRoleMember, {"g", std::int64_t{1}, "7"},
       reply(429, "", {{"Retry-After", "30"}}), 429, "request failed: status 429", false, 0},
      {"role member removed: 200 blank", &RemoveGuildRoleMember, {"g", std::int64_t{1}, "7"}, reply(200, " "), 200,
       "", true, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    // An empty token, so no Authorization is sent here.
    auto r = runOperation(*c.row, ctx, client, base(), "", c.args);
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.message(), c.error);
    EXPECT_EQ(r.response, json::Value(c.response));
    EXPECT_EQ(retryAfterOf(r), c.retry_after);
    json::Value env;
    // The envelope's error carries the same text as the outcome's error.
    ASSERT_FALSE(json::decode(rows::write(r).json, env));
    EXPECT_EQ(env.get("error")->as_string(), c.error);
  }
}

// IDs and codes become exactly one path segment; "", "." and ".." and bad
// account IDs are refused before anything is sent.
TEST_F(Operations, HostileIdsAreEscapedAndBadOnesRefusedLocally) {
  // "#", "/", "?", "%" and spaces are escaped within one segment, while "=" after an escaped "?"
  // stays as it is. "", "." and ".." are refused locally with status 400 and the texts given.
  struct Case {
    const OperationRow* row;
    std::vector<ArgValue> args;
    std::string target;  // "" when refused
    std::string refusal = "";
  } cases[] = {
      {&LeaveGuild, {"abc#"}, "/api/v1/guilds/abc%23/leave"},
      {&LeaveGuild, {"a/../b"}, "/api/v1/guilds/a%2F..%2Fb/leave"},
      {&LeaveGuild, {" g "}, "/api/v1/guilds/%20g%20/leave"},
      {&GetGuildJoinRequest, {"g", "r?x=1"}, "/api/v1/guilds/g/join-requests/r%3Fx=1"},
      {&GetInviteLinkByCode, {"a/b"}, "/api/v1/invite-links/a%2Fb"},
      {&JoinGuildInvitationLink, {" c%d "}, "/api/v1/invite-links/%20c%25d%20/join"},
      {&ResolveGuildInvitationLink, {"x#y"}, "/api/v1/public/guild-invitations/x%23y"},
      {&ListGuildMembers, {"a/b#", QueryValues{{"q", "1"}}}, "/api/v1/guilds/a%2Fb%23/members?q=1"},
      {&LeaveGuild, {""}, "", "empty path segment"},
      {&DeleteGuild, {"."}, "", R"(path segment "." not allowed)"},
      {&RevokeInviteLinkByCode, {".."}, "", R"(path segment ".." not allowed)"},
      {&GetGuildInvite, {"g", ".."}, "", R"(path segment ".." not allowed)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target + c.refusal);
    // The handler answers any request the same way, so refused cases leave nothing queued.
    server.set_handler([](const testing::RecordedRequest&) { return reply(200, "{}"); });
    std::size_t before = server.request_count();
    rows::Outcome r = runOperation(*c.row, ctx, client, base(), "", c.args);
    ASSERT_TRUE(r.answered);
    if (c.target.empty()) {
      // Refused cases are answered locally: no request is sent, and the envelope has status 400
      // with the refusal text.
      EXPECT_EQ(server.request_count(), before);
      EXPECT_EQ(r.err.message(), c.refusal);
      json::Value env;
      ASSERT_FALSE(json::decode(rows::write(r).json, env));
      EXPECT_EQ(env.get("status_code")->as_int64(), 400);
      EXPECT_EQ(env.get("error")->as_string(), c.refusal);
    } else {
      ASSERT_EQ(server.request_count(), before + 1);
      EXPECT_EQ(server.requests().back().target, c.target);
    }
  }
}

// Refused account IDs: zero, negative, leading zero, trailing letters, empty, a leading space, and
// one above the 64-bit range.
TEST_F(Operations, AccountIdsAreCheckedBeforeAnyRequest) {
  struct Case {
    const OperationRow* row;
    std::vector<ArgValue> args;
  } refused[] = {
      {&CreateGuildInvite, {"g", "0", Body{}}},   {&CreateGuildInvite, {"g", "-3", Body{}}},
      {&CreateGuildInvite, {"g", "012", Body{}}}, {&CreateGuildInvite, {"g", "12a", Body{}}},
      {&RemoveGuildMember, {"g", "07"}},          {&RemoveGuildMember, {"g", ""}},
      {&BanGuildMember, {"g", "0"}},              {&BanGuildMember, {"g", "1x"}},
      {&AddGuildRoleMember, {"g", std::int64_t{1}, " 7"}},
      {&ListGuildMemberRoles, {"g", "18446744073709551616"}},
  };
  for (auto& c : refused) {
    // Traces the account-ID argument: index 1, or index 2 for AddGuildRoleMember, whose role ID
    // comes first.
    SCOPED_TRACE(std::get<std::string>(c.args[1 + (c.row == &AddGuildRoleMember)]));
    rows::Outcome r = runOperation(*c.row, ctx, client, base(), "", c.args);
    ASSERT_TRUE(r.answered);
    EXPECT_TRUE(r.err);
    json::Value env;
    ASSERT_FALSE(json::decode(rows::write(r).json, env));
    EXPECT_EQ(env.get("status_code")->as_int64(), 400);
    EXPECT_EQ(env.get("error")->as_string(), r.err.message());
    // Local refusals answer false for boolean rows and null otherwise, as a refused status does.
    EXPECT_EQ(*env.get("response"), c.row->shape == Shape::kBool ? json::Value(false) : json::Value());
  }
  EXPECT_EQ(server.request_count(), 0u);

  // A valid one, and an integer from the program's own code, go out in decimal.
  server.set_handler([](const testing::RecordedRequest&) { return reply(204); });
  EXPECT_FALSE(call(RemoveGuildMember, ctx, client, base(), "", {std::string("g"), std::string("7")}).err);
  // An integer from the program skips the text check and goes out digit for digit, even at 2^53+1.
  EXPECT_FALSE(call(RemoveGuildMember, ctx, client, base(), "", {std::string("g"), std::int64_t{9007199254740993}}).err);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/guilds/g/members/7");
  EXPECT_EQ(reqs[1].target, "/api/v1/guilds/g/members/9007199254740993");
}

TEST_F(Operations, QueryValuesAndBodies) {
  server.set_handler([](const testing::RecordedRequest&) { return reply(200, "[]"); });
  struct Case {
    std::vector<ArgValue> args;
    std::string target;
  } queries[] = {
      {{"g"}, "/api/v1/guilds/g/users"},  // left out
      {{"g", QueryValues{}}, "/api/v1/guilds/g/users"},
      {{"g", QueryValues{{"a", ""}, {"b", ""}}}, "/api/v1/guilds/g/users"},
      {{"g", QueryValues{{"z", "1"}, {"a", "x&y"}}}, "/api/v1/guilds/g/users?a=x%26y&z=1"},
  };
  // Empty values are dropped; the rest come out sorted by key with "&" escaped, so {z:1, a:x&y}
  // becomes a=x%26y&z=1.
  for (auto& c : queries) {
    auto r = runOperation(ListGuildUsersWithQuery, ctx, client, base(), "", c.args);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(server.requests().back().target, c.target);
  }
  // ListGuildUsers and ListGuildUsersWithQuery without values send the same request.
  (void)call(ListGuildUsers, ctx, client, base(), "", {std::string("g")});
  EXPECT_EQ(server.requests().back().target, "/api/v1/guilds/g/users");

  // Bodies go out as given, exact numbers kept; a null body is "null".
  server.set_handler([](const testing::RecordedRequest&) { return reply(200, "{}"); });
  (void)call(UpdateGuild, ctx, client, base(), "", {std::string("g"), body(R"({"big":12345678901234567890,"x":1.50})")});
  EXPECT_EQ(server.requests().back().body, R"({"big":12345678901234567890,"x":1.50})");
  (void)call(UpdateGuild, ctx, client, base(), "", {std::string("g"), Body{}});
  EXPECT_EQ(server.requests().back().body, "null");
  EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
  EXPECT_FALSE(server.requests().back().header("Authorization").has_value());
}

TEST_F(Operations, FailuresBeforeAnAnswerGiveNoEnvelope) {
  // Transport failure.
  ScriptedResponse drop;
  drop.drop_without_answer = true;
  // The dropped connection gives an unanswered outcome with an error and no envelope.
  server.enqueue(drop);
  auto t = call(GetGuild, ctx, client, base(), "", {std::string("g")});
  EXPECT_FALSE(t.answered);
  EXPECT_TRUE(t.err);
  // A base URL that cannot carry a query.
  std::vector<ArgValue> args{std::string("g"), QueryValues{{"a", "1"}}};
  // A base that cannot be parsed fails before sending, and the unanswered outcome is written as
  // "null".
  auto q = runOperation(ListGuildMembers, ctx, client, "http://[::1", "", args);
  EXPECT_FALSE(q.answered);
  EXPECT_TRUE(q.err);
  EXPECT_EQ(rows::write(q).json, "null");
  // Argument values that do not fit the row are the caller's mistake.
  struct Misuse {
    const OperationRow* row;
    std::vector<ArgValue> args;
  } misuse[] = {
      {&GetGuild, {}},
      {&GetGuild, {std::int64_t{1}}},
      {&GetGuild, {std::string("g"), std::string("extra")}},
      {&GetGuildRole, {std::string("g"), std::string("5")}},
      {&UpdateGuild, {std::string("g")}},
      {&UpdateGuild, {std::string("g"), QueryValues{}}},
  };
  // Arguments of the wrong number, kind or order are caller mistakes: unanswered, with an error,
  // and nothing sent.
  for (auto& m : misuse) {
    auto r = runOperation(*m.row, ctx, client, base(), "", m.args);
    EXPECT_FALSE(r.answered) << m.row->name;
    EXPECT_TRUE(r.err) << m.row->name;
  }
  // Only the dropped request reached the server.
  EXPECT_EQ(server.request_count(), 1u);  // only the dropped one
}

// The chat envelope as the page receives it: members in name order, a wait
// of 0 left out, exact numbers kept and account IDs written as texts.
TEST(ChatEnvelope, WrittenForm) {
  struct Case {
    const char* name;
    json::Value meta;
    const char* error;
    const char* response;  // JSON text
    const char* want;
  };
  // Meta records with a wait of 0 and a wait of 30. The first must be written like no meta at all.
  json::Value zero = json::Value::record();
  zero.set("retry_after_seconds", std::int64_t{0});
  json::Value thirty = json::Value::record();
  thirty.set("retry_after_seconds", std::int64_t{30});
  const char* kNoWait = R"({"error":"request failed: status 429","response":false,"status_code":429})";
  // Envelope members come out sorted by name. retry_after_seconds appears only when non-zero.
  // Decimals keep their text (1.50), and user_id is written as a string.
  const Case cases[] = {
      {"no wait", json::Value(), "request failed: status 429", "false", kNoWait},
      {"a wait of 0", zero, "request failed: status 429", "false", kNoWait},
      {"a wait of 30", thirty, "request failed: status 429", "false",
       R"({"error":"request failed: status 429","response":false,"retry_after_seconds":30,"status_code":429})"},
      {"nothing decoded", json::Value(), "", "null", R"({"error":"","response":null,"status_code":429})"},
      {"exact numbers and account IDs", json::Value(), "", R"({"user_id":123456789012345678,"price":1.50})",
       R"({"error":"","response":{"price":1.50,"user_id":"123456789012345678"},"status_code":429})"},
  };
  for (const auto& c : cases) {
    rows::Outcome out;
    out.row = &GetGuild;
    out.answered = true;
    out.status = 429;
    out.error = c.error;
    ASSERT_FALSE(json::decode(c.response, out.response)) << c.name;
    out.meta = c.meta;
    rows::WrittenOutcome written = rows::write(out);
    EXPECT_FALSE(written.unwritable) << c.name;
    EXPECT_EQ(written.json, c.want) << c.name;
  }
  // A default, unanswered outcome is written as "null".
  EXPECT_EQ(rows::write(rows::Outcome{}).json, "null");
}

}  // namespace
}  // namespace tv::tessik
