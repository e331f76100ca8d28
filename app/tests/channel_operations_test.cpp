// The channel operations as the front end calls them: by name through the
// bound-operation table, with JSON argument texts, against a loopback HTTPS
// chat service, through the shared API client.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/tests/chat_app_fixture.h"
#include "app/app_bindings.h"
#include "app/http/desktop_cookies.h"
#include "app/http/desktop_http.h"
#include "internal/identity/account_ids.h"
#include "platform/system/memory_credential_store.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

// A bearer token valid until 2100 (the client never checks its signature).
constexpr std::string_view kToken = testing::kChatToken;

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

ScriptedResponse noAnswer() {
  ScriptedResponse r;
  r.drop_without_answer = true;
  return r;
}

// One request the service must see.
struct Sent {
  std::string method;
  std::string target;
  std::string body;
};

// One call from the front end: its arguments, the service's answers in
// order, the requests those answers go to, and what the front end gets.
struct Case {
  std::string what;
  std::string name;
  platform::CallArgs args;
  std::vector<ScriptedResponse> answers;
  std::vector<Sent> sent;
  std::string result;
};

class ChannelOperations : public testing::ChatAppFixture {
 protected:
  void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ": " + c.what);
      for (const auto& a : c.answers) server.enqueue(a);
      const std::size_t before = server.request_count();
      auto r = call(c.name, c.args);
      ASSERT_TRUE(r.ok) << r.value;
      EXPECT_EQ(r.value, c.result);
      auto requests = server.requests();
      ASSERT_EQ(requests.size() - before, c.sent.size());
      for (std::size_t i = 0; i < c.sent.size(); ++i) {
        const RecordedRequest& got = requests[before + i];
        EXPECT_EQ(got.method, c.sent[i].method) << "request " << i;
        EXPECT_EQ(got.target, c.sent[i].target) << "request " << i;
        EXPECT_EQ(got.body, c.sent[i].body) << "request " << i;
        EXPECT_EQ(got.header("Authorization").value_or(""), "Bearer " + std::string(kToken));
      }
    }
  }
};

std::string envelope(int status, std::string_view error, std::string_view response) {
  return std::string(R"({"error":")") + std::string(error) + R"(","response":)" + std::string(response) +
         R"(,"status_code":)" + std::to_string(status) + "}";
}

const std::string kCreated = R"({"id":"900","name":"x"})";

TEST_F(ChannelOperations, CreationWithItsAutomaticCategory) {
  const std::string channels = "/api/v1/guilds/g1/channels";
  run({
      {"a new category is made first and its ID goes into the channel",
       "CreateGuildChannelWithExtendedOptions",
       {R"(" g1 ")", R"(" News ")", R"(" Voice ")", R"(" daily ")", "false", R"("")", R"(" Projects ")", "[]", "[]",
        R"("#A1B2C3")", "true", "true"},
       {reply(201, R"({"channel_id_str":"","channel_id":555,"id":"1"})"), reply(201, kCreated)},
       {{"POST", channels, R"({"channel_color":"#a1b2c3","name":"Projects","type":"category"})"},
        {"POST", channels,
         R"({"category_id":555,"channel_color":"#a1b2c3","inherit_category_color":true,)"
         R"("inherit_category_permissions":true,"is_private":false,"name":"News","topic":"daily","type":"voice"})"}},
       envelope(201, "", kCreated)},
      {"the category takes the colour only when the channel inherits it",
       "CreateGuildChannelWithExtendedOptions",
       {R"("g1")", R"("News")", R"("")", R"("")", "false", R"("")", R"("Projects")", "null", "null", R"("#a1b2c3")",
        "false", "false"},
       {reply(201, R"({"id":"abc"})"), reply(201, kCreated)},
       {{"POST", channels, R"({"name":"Projects","type":"category"})"},
        {"POST", channels,
         R"({"category_id":"abc","channel_color":"#a1b2c3","inherit_category_color":false,)"
         R"("inherit_category_permissions":false,"is_private":false,"name":"News","type":"text"})"}},
       envelope(201, "", kCreated)},
      {"a refused category ends the creation with its envelope",
       "CreateGuildChannelWithOptions",
       {R"("g1")", R"("News")", R"("text")", R"("")", "false", R"("")", R"("Projects")"},
       {reply(403, R"({"error":"forbidden"})")},
       {{"POST", channels, R"({"name":"Projects","type":"category"})"}},
       envelope(403, "request failed: status 403", "null")},
      {"a category without an ID stays, and the channel is not made",
       "CreateGuildChannelWithOptions",
       {R"("g1")", R"("News")", R"("text")", R"("")", "false", R"("")", R"("Projects")"},
       {reply(201, R"({"name":"Projects","id":null})")},
       {{"POST", channels, R"({"name":"Projects","type":"category"})"}},
       envelope(201, "created category missing channel_id", R"({"id":null,"name":"Projects"})")},
      {"no answer for the category",
       "CreateGuildChannelWithOptions",
       {R"("g1")", R"("News")", R"("text")", R"("")", "false", R"("")", R"("Projects")"},
       {noAnswer()},
       {{"POST", channels, R"({"name":"Projects","type":"category"})"}},
       envelope(0, "failed to create category", "null")},
      {"the category named general is never made",
       "CreateGuildChannelWithOptions",
       {R"("g1")", R"("News")", R"("")", R"("  ")", "false", R"("  ")", R"(" GENERAL ")"},
       {reply(201, kCreated)},
       {{"POST", channels,
         R"({"inherit_category_color":false,"inherit_category_permissions":false,"is_private":false,)"
         R"("name":"News","type":"text"})"}},
       envelope(201, "", kCreated)},
      {"a category ID wins over a category name and is sent as an integer",
       "CreateGuildChannelWithOptions",
       {R"("g1")", R"("News")", R"("text")", R"("")", "false", R"(" +0042 ")", R"("Projects")"},
       {reply(201, kCreated)},
       {{"POST", channels,
         R"({"category_id":42,"inherit_category_color":false,"inherit_category_permissions":false,)"
         R"("is_private":false,"name":"News","type":"text"})"}},
       envelope(201, "", kCreated)},
      {"a category ID that is no positive integer is sent as text",
       "CreateGuildChannelWithOptions",
       {R"("g1")", R"("News")", R"("text")", R"("")", "false", R"("-7")", R"("")"},
       {reply(201, kCreated)},
       {{"POST", channels,
         R"({"category_id":"-7","inherit_category_color":false,"inherit_category_permissions":false,)"
         R"("is_private":false,"name":"News","type":"text"})"}},
       envelope(201, "", kCreated)},
      {"private users and roles: roles above zero, each once",
       "CreateGuildChannelWithPrivateAccess",
       {R"("g1")", R"("Secret")", R"("text")", R"("")", "true", R"("")", R"("")", R"(["12","9223372036854775807"])",
        "[3,0,3,-1,5]"},
       {reply(201, kCreated)},
       {{"POST", channels,
         R"({"inherit_category_color":false,"inherit_category_permissions":false,"is_private":true,)"
         R"("name":"Secret","private_role_ids":[3,5],"private_user_ids":["12","9223372036854775807"],"type":"text"})"}},
       envelope(201, "", kCreated)},
      {"roles and users of a channel that is not private are not sent",
       "CreateGuildChannelWithPrivateAccess",
       {R"("g1")", R"("Open")", R"("text")", R"("")", "false", R"("")", R"("")", R"(["12"])", "[3]"},
       {reply(201, kCreated)},
       {{"POST", channels,
         R"({"inherit_category_color":false,"inherit_category_permissions":false,"is_private":false,)"
         R"("name":"Open","type":"text"})"}},
       envelope(201, "", kCreated)},
      {"a category keeps only its name, type, privacy and colour",
       "CreateGuildChannelWithExtendedOptions",
       {R"("g1")", R"("Cat")", R"("category")", R"("topic")", "true", R"("5")", R"("Projects")", "[]", "[3]",
        R"("#ABCDEF")", "true", "true"},
       {reply(201, kCreated)},
       {{"POST", channels, R"({"channel_color":"#abcdef","is_private":true,"name":"Cat","type":"category"})"}},
       envelope(201, "", kCreated)},
  });
}

TEST_F(ChannelOperations, CreationRefusesBadPrivateUsersBeforeAnyRequest) {
  const std::string refused = envelope(400, "Invalid private channel user ID", "null");
  std::vector<Case> cases;
  for (const char* users : {R"([" 12"])", R"(["012"])", R"(["12","0"])", R"(["9223372036854775808"])",
                            R"(["12a"])", R"([""])"}) {
    for (const char* isPrivate : {"true", "false"}) {
      cases.push_back({std::string(users) + " private=" + isPrivate,
                       "CreateGuildChannelWithPrivateAccess",
                       {R"("g1")", R"("News")", R"("category")", R"("")", isPrivate, R"("")", R"("Projects")", users,
                        "[]"},
                       {},
                       {},
                       refused});
    }
  }
  // A blank guild ID is refused by the path rule, also before the category.
  cases.push_back({"blank guild",
                   "CreateGuildChannelWithOptions",
                   {R"("  ")", R"("News")", R"("text")", R"("")", "false", R"("")", R"("Projects")"},
                   {},
                   {},
                   envelope(400, "empty path segment", "null")});
  run(cases);
}

TEST_F(ChannelOperations, UpdatePlacementReorderAndDelete) {
  const std::string channel = "/api/v1/guilds/g1/channels/c1";
  const std::string updated = R"({"id":"c1"})";
  run({
      {"the short update sends both inheritance flags as false",
       "UpdateGuildChannelWithOptions",
       {R"(" g1 ")", R"(" c1 ")", R"("  ")", R"("")", R"("  ")", "false", R"("")", "false"},
       {reply(200, updated)},
       {{"PATCH", channel,
         R"({"inherit_category_color":false,"inherit_category_permissions":false,"is_private":false,)"
         R"("name":"","type":"text"})"}},
       envelope(200, "", updated)},
      {"clearing the category sends null and never creates one",
       "UpdateGuildChannelWithExtendedOptions",
       {R"("g1")", R"("c1")", R"("News")", R"("Forum")", R"(" t ")", "true", R"("77")", "true", R"("#ABC")", "true",
        "false"},
       {reply(200, updated)},
       {{"PATCH", channel,
         R"({"category_id":null,"inherit_category_color":false,"inherit_category_permissions":true,)"
         R"("is_private":true,"name":"News","topic":"t","type":"forum"})"}},
       envelope(200, "", updated)},
      {"a category update keeps the colour only",
       "UpdateGuildChannelWithExtendedOptions",
       {R"("g1")", R"("c1")", R"("Cat")", R"("CATEGORY")", R"("t")", "false", R"("77")", "false", R"("#00ff00")",
        "true", "true"},
       {reply(200, updated)},
       {{"PATCH", channel, R"({"channel_color":"#00ff00","is_private":false,"name":"Cat","type":"category"})"}},
       envelope(200, "", updated)},
      {"an unexpected status of the update",
       "UpdateGuildChannelWithOptions",
       {R"("g1")", R"("c1")", R"("News")", R"("text")", R"("")", "false", R"("0012")", "false"},
       {reply(404, R"({"secret":"x"})")},
       {{"PATCH", channel,
         R"({"category_id":12,"inherit_category_color":false,"inherit_category_permissions":false,)"
         R"("is_private":false,"name":"News","type":"text"})"}},
       envelope(404, "request failed: status 404", "null")},
      {"placement that clears the category with position 0 sends only the category",
       "UpdateGuildChannelPlacement",
       {R"(" g1")", R"("c1 ")", R"("5")", "true", "0"},
       {reply(200, updated)},
       {{"PATCH", channel, R"({"category_id":null})"}},
       envelope(200, "", updated)},
      {"placement with a category and a position",
       "UpdateGuildChannelPlacement",
       {R"("g1")", R"("c1")", R"(" 5 ")", "false", "3"},
       {reply(200, updated)},
       {{"PATCH", channel, R"({"category_id":5,"position":3})"}},
       envelope(200, "", updated)},
      {"placement with nothing to change sends nothing",
       "UpdateGuildChannelPlacement",
       {R"("g1")", R"("c1")", R"("  ")", "false", "-4"},
       {},
       {},
       envelope(0, "no placement fields to update", "null")},
      {"reorder keeps the usable items",
       "ReorderGuildChannels",
       {R"(" g1 ")",
        R"([{"channel_id":"10","position":2.7},{"channel_id":"11","position":"3"},{"channel_id":"12","position":0},)"
        R"({"channel_id":"13"},null,{}])"},
       {reply(204)},
       {{"POST", "/api/v1/guilds/g1/channels/reorder",
         R"({"items":[{"channel_id":10,"position":2},{"channel_id":11,"position":3}]})"}},
       envelope(204, "", "true")},
      {"a refused reorder reports no status",
       "ReorderGuildChannels",
       {R"("g1")", R"([{"channel_id":"10","position":1}])"},
       {reply(403, R"({"error":"no"})")},
       {{"POST", "/api/v1/guilds/g1/channels/reorder", R"({"items":[{"channel_id":10,"position":1}]})"}},
       envelope(0, "request failed: status 403", "false")},
      {"a reorder with nothing usable sends nothing",
       "ReorderGuildChannels",
       {R"("g1")", R"([{"channel_id":" ","position":1},{"channel_id":"4","position":-1}])"},
       {},
       {},
       envelope(0, "no reorder items to update", "false")},
      {"delete without the flag", "DeleteGuildChannelByIDWithOptions", {R"("g1")", R"("c1")", "true", "false"},
       {reply(204)}, {{"DELETE", channel, ""}}, envelope(204, "", "true")},
      {"delete with the children", "DeleteGuildChannelByIDWithOptions", {R"("g1")", R"("c1")", "true", "true"},
       {reply(204)}, {{"DELETE", channel + "?delete_childs=true", ""}}, envelope(204, "", "true")},
      {"delete keeping the children", "DeleteGuildChannelByIDWithOptions", {R"("g1")", R"("c1")", "false", "true"},
       {reply(204)}, {{"DELETE", channel + "?delete_childs=false", ""}}, envelope(204, "", "true")},
      {"delete IDs are not trimmed", "DeleteGuildChannelByIDWithOptions", {R"(" g1")", R"("c/1")", "false", "true"},
       {reply(204)}, {{"DELETE", "/api/v1/guilds/%20g1/channels/c%2F1?delete_childs=false", ""}},
       envelope(204, "", "true")},
      {"a delete answered 200 is no success", "DeleteGuildChannelByIDWithOptions",
       {R"("g1")", R"("c1")", "false", "false"}, {reply(200, "true")}, {{"DELETE", channel, ""}},
       envelope(200, "request failed: status 200", "false")},
  });
}

TEST_F(ChannelOperations, OverridesFromPresetsAndNames) {
  const std::string role = "/api/v1/channels/c1/permissions/roles/7";
  const std::string user = "/api/v1/channels/c1/permissions/users/42";
  const std::string saved = R"({"ok":true})";
  auto body = [](std::int64_t allow, std::int64_t deny) {
    return R"({"allow_perm":)" + std::to_string(allow) + R"(,"deny_perm":)" + std::to_string(deny) + "}";
  };
  auto preset = [&](std::string what, std::string type, bool priv, bool view, bool viewPrivate, bool participate,
                    bool blocked, std::int64_t allow, std::int64_t deny) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    return Case{std::move(what),
                "UpsertChannelRolePermissionOverrideWithOptions",
                {R"("c1")", "7", "\"" + type + "\"", b(priv), b(view), b(viewPrivate), b(participate), b(blocked)},
                {reply(200, saved)},
                {{"PUT", role, body(allow, deny)}},
                envelope(200, "", saved)};
  };
  auto byNames = [&](std::string what, bool priv, std::string allowed, std::string denied, std::int64_t allow,
                     std::int64_t deny) {
    return Case{std::move(what),
                "UpsertChannelRolePermissionOverrideByNames",
                {R"("c1")", "7", priv ? "true" : "false", std::move(allowed), std::move(denied)},
                {reply(200, saved)},
                {{"PUT", role, body(allow, deny)}},
                envelope(200, "", saved)};
  };
  run({
      preset("blocked private voice", "voice", true, true, true, true, true, 0,
             (std::int64_t{1} << 0) | (std::int64_t{1} << 21) | (std::int64_t{1} << 22) | (std::int64_t{1} << 28)),
      preset("text, view and participate", "text", false, true, false, true, false, 4097, 0),
      preset("private forum, view private and participate", "forum", true, false, true, true, false,
             (std::int64_t{1} << 0) | (std::int64_t{1} << 12) | (std::int64_t{1} << 13) | (std::int64_t{1} << 28), 0),
      preset("public, view private only", "text", false, false, true, false, false, 1, 0),
      preset("category with nothing chosen", "category", false, false, false, false, false, 0, 0),
      preset("blocked public category", "category", false, false, false, false, true, 0, 1),
      byNames("view private dropped on a public channel", false, R"(["ViewPrivateChannels"])", "[]", 0, 0),
      byNames("view private grants view", true, R"(["ViewPrivateChannels"])", R"(["ViewChannels"])", 268435457, 0),
      byNames("view private on both sides", true, R"(["ViewPrivateChannels"])", R"(["ViewPrivateChannels"])",
              268435456, 268435457),
      byNames("case, blanks and unknown names", false, R"(["viewchannels","VIEWCHANNELS"," ","Fly"])", "null", 1, 0),
      byNames("bits above 31", false, R"(["EmbedLinks","BypassSlowMode"])", R"(["AttachFiles"])",
              4294967296 + 274877906944, 8589934592),
      {"a negative role ID is sent as it is",
       "UpsertChannelRolePermissionOverrideByNames",
       {R"("c1")", "-3", "false", "[]", "[]"},
       {reply(200, saved)},
       {{"PUT", "/api/v1/channels/c1/permissions/roles/-3", body(0, 0)}},
       envelope(200, "", saved)},
      {"a user override by names",
       "UpsertChannelUserPermissionOverrideByNames",
       {R"("c1")", R"("42")", "true", R"(["SendMessages"])", R"(["ViewPrivateChannels"])"},
       {reply(200, saved)},
       {{"PUT", user, body(4096, 268435457)}},
       envelope(200, "", saved)},
  });
}

TEST_F(ChannelOperations, UserIdsAreRefusedBeforeAnyRequest) {
  std::vector<Case> cases;
  for (std::string id : {"042", " 42", "0", "-42", "4a", "", "9223372036854775808"}) {
    const std::string arg = "\"" + id + "\"";
    const std::string refused = identity::Int(id).err.message();
    ASSERT_FALSE(refused.empty()) << id;
    struct Op {
      const char* name;
      platform::CallArgs args;
      const char* response;
    } ops[] = {
        {"UpsertChannelUserPermissionOverrideByNames", {R"("c1")", arg, "true", "[]", "[]"}, "null"},
        {"UpsertChannelUserPermissionOverride", {R"("c1")", arg, "{}"}, "null"},
        {"DeleteChannelUserPermissionOverride", {R"("c1")", arg}, "false"},
        {"AddPrivateChannelMember", {R"("g1")", R"("c1")", arg}, "null"},
        {"RemovePrivateChannelMember", {R"("g1")", R"("c1")", arg}, "false"},
    };
    for (const auto& op : ops) {
      cases.push_back({"user " + arg, op.name, op.args, {}, {}, envelope(400, refused, op.response)});
    }
  }
  run(cases);
}

// Every plain channel row from the front end: method, path, body, the
// accepted status and what any other status gives.
TEST_F(ChannelOperations, TableRows) {
  // Written with its keys in order: the body is passed through as decoded.
  const std::string body = R"({"n":12345678901234567890,"name":"n"})";
  struct Row {
    const char* name;
    platform::CallArgs args;
    std::string method;
    std::string target;
    std::string sentBody;
    int status;
    std::string answer;
    std::string response;  // for the accepted status
    std::string failed;    // `response` for a refused status
  } rows[] = {
      {"ListGuildChannels", {R"("g 1")"}, "GET", "/api/v1/guilds/g%201/channels", "", 200,
       R"([{"id":"c1","owner_id":123456789012345678}])", R"([{"id":"c1","owner_id":"123456789012345678"}])", "null"},
      {"CreateGuildChannel", {R"(" g1 ")", body}, "POST", "/api/v1/guilds/%20g1%20/channels", body, 201,
       R"({"id":"c1"})", R"({"id":"c1"})", "null"},
      {"UpdateGuildChannel", {R"("g1")", R"("c#1")", body}, "PATCH", "/api/v1/guilds/g1/channels/c%231", body, 200,
       R"({"id":"c1"})", R"({"id":"c1"})", "null"},
      {"UpdateGuildChannel", {R"("g1")", R"("c1")", "null"}, "PATCH", "/api/v1/guilds/g1/channels/c1", "null", 200,
       "{}", "{}", "null"},
      {"DeleteGuildChannelByID", {R"(" g1")", R"("c1")"}, "DELETE", "/api/v1/guilds/%20g1/channels/c1", "", 204, "",
       "true", "false"},
      {"ListChannelPermissionOverrides", {R"("c1")"}, "GET", "/api/v1/channels/c1/permissions", "", 200,
       R"([{"role_id":7,"allow_perm":4097}])", R"([{"allow_perm":4097,"role_id":7}])", "null"},
      {"UpsertChannelRolePermissionOverride", {R"("c1")", "7", body}, "PUT", "/api/v1/channels/c1/permissions/roles/7",
       body, 200, "{}", "{}", "null"},
      {"DeleteChannelRolePermissionOverride", {R"("c1")", "0"}, "DELETE", "/api/v1/channels/c1/permissions/roles/0",
       "", 204, "", "true", "false"},
      {"UpsertChannelUserPermissionOverride", {R"("c1")", R"("42")", body}, "PUT",
       "/api/v1/channels/c1/permissions/users/42", body, 200, "{}", "{}", "null"},
      {"DeleteChannelUserPermissionOverride", {R"("c1")", R"("42")"}, "DELETE",
       "/api/v1/channels/c1/permissions/users/42", "", 204, "", "true", "false"},
      {"ListChannelAccessUsers", {R"("c1")"}, "GET", "/api/v1/channels/c1/access-users", "", 200,
       R"({"users":[{"user_id":42}]})", R"({"users":[{"user_id":"42"}]})", "null"},
      {"ListPrivateChannelMembers", {R"("g1")", R"("c1")"}, "GET", "/api/v1/guilds/g1/channels/c1/members", "", 200,
       "[]", "[]", "null"},
      {"AddPrivateChannelMember", {R"("g1")", R"("c1")", R"("42")"}, "POST",
       "/api/v1/guilds/g1/channels/c1/members/42", "", 201, R"({"user_id":42})", R"({"user_id":"42"})", "null"},
      {"RemovePrivateChannelMember", {R"("g1")", R"("c1")", R"("42")"}, "DELETE",
       "/api/v1/guilds/g1/channels/c1/members/42", "", 204, "", "true", "false"},
  };
  std::vector<Case> cases;
  for (const auto& r : rows) {
    cases.push_back({"accepted", r.name, r.args, {reply(r.status, r.answer)}, {{r.method, r.target, r.sentBody}},
                     envelope(r.status, "", r.response)});
    // Another success status is still outside the row's list: the body is
    // not read and a boolean row does not answer true.
    const int other = r.status == 200 ? 201 : 200;
    for (int status : {other, 500}) {
      cases.push_back({"refused " + std::to_string(status), r.name, r.args, {reply(status, r.answer)},
                       {{r.method, r.target, r.sentBody}},
                       envelope(status, "request failed: status " + std::to_string(status), r.failed)});
    }
  }
  run(cases);
}

TEST_F(ChannelOperations, UnusablePathIdsAndMalformedArguments) {
  std::vector<Case> cases;
  for (std::string id : {"", ".", ".."}) {
    const std::string arg = "\"" + id + "\"";
    const std::string refused = id.empty() ? "empty path segment" : "path segment \\\"" + id + "\\\" not allowed";
    cases.push_back({"guild " + arg, "ListGuildChannels", {arg}, {}, {}, envelope(400, refused, "null")});
    cases.push_back({"channel " + arg, "DeleteGuildChannelByIDWithOptions", {R"("g1")", arg, "true", "true"}, {},
                     {}, envelope(400, refused, "false")});
    cases.push_back({"channel " + arg, "UpsertChannelRolePermissionOverrideWithOptions",
                     {arg, "7", R"("text")", "false", "true", "false", "false", "false"}, {}, {},
                     envelope(400, refused, "null")});
    cases.push_back({"channel " + arg, "UpdateGuildChannelPlacement", {R"("g1")", arg, R"("")", "true", "0"}, {}, {},
                     envelope(400, refused, "null")});
    cases.push_back({"guild " + arg, "ReorderGuildChannels", {arg, R"([{"channel_id":"1","position":1}])"}, {}, {},
                     envelope(0, refused, "false")});
  }
  run(cases);

  // Arguments of the wrong shape reject the call; nothing is sent.
  struct Bad {
    const char* name;
    platform::CallArgs args;
  } bad[] = {
      {"CreateGuildChannelWithPrivateAccess",
       {R"("g1")", R"("n")", R"("text")", R"("")", "true", R"("")", R"("")", "[12]", "[]"}},
      {"CreateGuildChannelWithPrivateAccess",
       {R"("g1")", R"("n")", R"("text")", R"("")", "true", R"("")", R"("")", "[]", R"(["3"])"}},
      {"UpdateGuildChannelPlacement", {R"("g1")", R"("c1")", R"("")", "false", "1.5"}},
      {"ReorderGuildChannels", {R"("g1")", "[1]"}},
      {"UpsertChannelRolePermissionOverrideByNames", {R"("c1")", R"("7")", "false", "[]", "[]"}},
      {"UpsertChannelRolePermissionOverrideByNames", {R"("c1")", "7", "false", R"("ViewChannels")", "[]"}},
  };
  for (const auto& b : bad) {
    auto r = call(b.name, b.args);
    EXPECT_FALSE(r.ok) << b.name << " " << r.value;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tv::app
