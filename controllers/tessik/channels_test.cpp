#include "controllers/tessik/channels.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "controllers/tessik/channel_access.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "tests/support/https_server.h"

namespace tv::tessik {
namespace {

using tv::testing::HttpsServer;
using tv::testing::ScriptedResponse;

std::string js(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

json::Value parse(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

TEST(ChannelBodyRules, IdValues) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"42", "42"},
      {" 0042 ", "42"},
      {"+7", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", R"("9223372036854775808")"},
      {"-5", R"("-5")"},
      {"0", R"("0")"},
      {" abc ", R"("abc")"},
      {"12ab", R"("12ab")"},
      {"   ", R"("")"},
      {"+", R"("+")"},
  };
  for (const auto& c : cases) EXPECT_EQ(js(normalizeSnowflakeIDValue(c.in)), c.out) << c.in;
}

TEST(ChannelBodyRules, ColoursAndTypes) {
  struct ColourCase {
    std::string in;
    std::optional<std::string> out;
  } colours[] = {
      {"#A1B2C3", "#a1b2c3"}, {"  #ffeedd ", "#ffeedd"}, {"#abc", std::nullopt},      {"A1B2C3", std::nullopt},
      {"", std::nullopt},     {"#GGGGGG", std::nullopt}, {"#a1b2c3d", std::nullopt},
  };
  for (const auto& c : colours) EXPECT_EQ(normalizeChannelColorValue(c.in), c.out) << c.in;

  EXPECT_EQ(normalizeChannelType(""), "text");
  EXPECT_EQ(normalizeChannelType(" \t"), "text");
  EXPECT_EQ(normalizeChannelType("  Voice "), "voice");
  EXPECT_EQ(normalizeChannelType("CATEGORY"), "category");
}

TEST(ChannelBodyRules, CreatedChannelId) {
  struct Case {
    std::string record;
    std::string id;
  } cases[] = {
      {R"({"channel_id_str":"77","channel_id":1,"id":2})", "77"},
      {R"({"channel_id_str":"  ","channel_id":123456789012345678901,"id":2})", "123456789012345678901"},
      {R"({"channel_id_str":null,"channel_id":null,"id":" 9 "})", "9"},
      {R"({"channel_id":{},"id":[]})", ""},
      {R"({"name":"x"})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractChannelIDString(parse(c.record)), c.id) << c.record;
}

TEST(ChannelBodyRules, ReorderItems) {
  // Positions 2.7, the text 3, 0 and none: the first two kept as 2 and 3.
  EXPECT_EQ(js(normalizeReorderItems(parse(
                R"([{"channel_id":"10","position":2.7},{"channel_id":" 011 ","position":" 3 "},)"
                R"({"channel_id":"12","position":0},{"channel_id":"13"}])"))),
            R"([{"channel_id":10,"position":2},{"channel_id":11,"position":3}])");
  // Items without a usable ID or position, and things that are no items.
  EXPECT_EQ(js(normalizeReorderItems(parse(
                R"([{},{"channel_id":null,"position":1},{"channel_id":"  ","position":1},)"
                R"({"channel_id":"a","position":-2},{"channel_id":"b","position":"x"},)"
                R"({"channel_id":"c","position":1e30},{"channel_id":"d","position":true},)"
                R"(5,"e",{"channel_id":"f","position":1e2},{"channel_id":7,"position":1}])"))),
            R"([{"channel_id":"f","position":100},{"channel_id":7,"position":1}])");
  EXPECT_EQ(js(normalizeReorderItems(parse("null"))), "[]");
}

// --- the calls against a loopback service ----------------------------------

net::Client clientFor(const HttpsServer& server) {
  net::TransportOptions o;
  o.extra_ca_file = server.ca_file();
  o.proxy_from_environment = false;
  return net::Client(net::ClientOptions{.transport = std::make_shared<net::CurlTransport>(o)});
}

ScriptedResponse reply(int status, std::string body = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// What one call made and got, whatever its payload type.
struct Outcome {
  bool hasEnvelope = false;
  std::int64_t status = 0;
  std::string error;
  std::string response;
  std::string err;
};

template <Payload P>
Outcome outcome(const Result<P>& r) {
  Outcome o;
  o.hasEnvelope = r.envelope.has_value();
  if (r.envelope) {
    o.status = r.envelope->status_code;
    o.error = r.envelope->error;
    o.response = js(r.envelope->response);
  }
  o.err = r.err ? r.err.message() : "";
  return o;
}

using Call = std::function<Outcome(const Context&, net::Client&, std::string_view base, std::string_view token)>;

struct CallCase {
  const char* name;
  Call call;
  std::string method;
  std::string target;
  std::string body;  // "" when none is sent
  int expected;      // the one status the call accepts
  std::string successBody;
  std::string successResponse;
};

const json::Value kBody = json::Value::object({{"name", json::Value("general")}});

std::vector<CallCase> callCases() {
  return {
      {"ListGuildChannels",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(ListGuildChannels(c, cl, b, t, "g 1")); }, "GET",
       "/api/v1/guilds/g%201/channels", "", 200, R"([{"id":1}])", R"([{"id":1}])"},
      {"CreateGuildChannel",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(CreateGuildChannel(c, cl, b, t, "g1", kBody)); },
       "POST", "/api/v1/guilds/g1/channels", R"({"name":"general"})", 201, R"({"id":5})", R"({"id":5})"},
      {"UpdateGuildChannel",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(UpdateGuildChannel(c, cl, b, t, "g1", "c/2", kBody));
       },
       "PATCH", "/api/v1/guilds/g1/channels/c%2F2", R"({"name":"general"})", 200, "{}", "{}"},
      {"ReorderGuildChannels",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(ReorderGuildChannels(c, cl, b, t, "g1", kBody)); },
       "POST", "/api/v1/guilds/g1/channels/reorder", R"({"name":"general"})", 204, "", "true"},
      {"DeleteGuildChannel",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(DeleteGuildChannel(c, cl, b, t, "g1", "c2")); },
       "DELETE", "/api/v1/guilds/g1/channels/c2", "", 204, "", "true"},
      {"DeleteGuildChannelWithOptions(none)",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(DeleteGuildChannelWithOptions(c, cl, b, t, "g1", "c2", std::nullopt));
       },
       "DELETE", "/api/v1/guilds/g1/channels/c2", "", 204, "", "true"},
      {"DeleteGuildChannelWithOptions(true)",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(DeleteGuildChannelWithOptions(c, cl, b, t, "g1", "c?2", true));
       },
       "DELETE", "/api/v1/guilds/g1/channels/c%3F2?delete_childs=true", "", 204, "", "true"},
      {"DeleteGuildChannelWithOptions(false)",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(DeleteGuildChannelWithOptions(c, cl, b, t, "g1", "c2", false));
       },
       "DELETE", "/api/v1/guilds/g1/channels/c2?delete_childs=false", "", 204, "", "true"},
      {"ListChannelPermissionOverrides",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(ListChannelPermissionOverrides(c, cl, b, t, "c2")); },
       "GET", "/api/v1/channels/c2/permissions", "", 200, "[]", "[]"},
      {"UpsertChannelRolePermissionOverride",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(UpsertChannelRolePermissionOverride(c, cl, b, t, "c2", -3, kBody));
       },
       "PUT", "/api/v1/channels/c2/permissions/roles/-3", R"({"name":"general"})", 200, R"({"role_id":-3})",
       R"({"role_id":-3})"},
      {"DeleteChannelRolePermissionOverride",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(DeleteChannelRolePermissionOverride(c, cl, b, t, "c2", 0));
       },
       "DELETE", "/api/v1/channels/c2/permissions/roles/0", "", 204, "", "true"},
      {"UpsertChannelUserPermissionOverride",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(UpsertChannelUserPermissionOverride(c, cl, b, t, "c2", 9223372036854775807, kBody));
       },
       "PUT", "/api/v1/channels/c2/permissions/users/9223372036854775807", R"({"name":"general"})", 200, "{}",
       "{}"},
      {"DeleteChannelUserPermissionOverride",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(DeleteChannelUserPermissionOverride(c, cl, b, t, "c2", 12));
       },
       "DELETE", "/api/v1/channels/c2/permissions/users/12", "", 204, "", "true"},
      {"ListChannelAccessUsers",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(ListChannelAccessUsers(c, cl, b, t, "c2")); }, "GET",
       "/api/v1/channels/c2/access-users", "", 200, R"({"users":[]})", R"({"users":[]})"},
      {"ListPrivateChannelMembers",
       [](auto& c, auto& cl, auto b, auto t) { return outcome(ListPrivateChannelMembers(c, cl, b, t, "g1", "c2")); },
       "GET", "/api/v1/guilds/g1/channels/c2/members", "", 200, "[]", "[]"},
      {"AddPrivateChannelMember",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(AddPrivateChannelMember(c, cl, b, t, "g1", "c2", 12));
       },
       "POST", "/api/v1/guilds/g1/channels/c2/members/12", "", 201, R"({"user_id":12})", R"({"user_id":12})"},
      {"RemovePrivateChannelMember",
       [](auto& c, auto& cl, auto b, auto t) {
         return outcome(RemovePrivateChannelMember(c, cl, b, t, "g1", "c2", 12));
       },
       "DELETE", "/api/v1/guilds/g1/channels/c2/members/12", "", 204, "", "true"},
  };
}

TEST(ChannelCalls, MethodPathBodyAndStatuses) {
  HttpsServer server;
  net::Client client = clientFor(server);
  const std::string base = server.url("/") + "/";  // trailing slashes are dropped
  for (const auto& c : callCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    // The accepted status.
    server.enqueue(reply(c.expected, c.successBody));
    Outcome ok = c.call(Context(), client, base, "tok");
    ASSERT_EQ(server.request_count(), before + 1);
    auto req = server.requests().back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer tok");
    EXPECT_EQ(req.header("Content-Type").value_or(""), "application/json");
    EXPECT_TRUE(ok.hasEnvelope);
    EXPECT_EQ(ok.status, c.expected);
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.response, c.successResponse);

    // Any other status, success statuses included: the body is not read and
    // a boolean call does not answer true.
    const int other = c.expected == 200 ? 201 : 200;
    for (int status : {other, 403}) {
      server.enqueue(reply(status, R"({"error":"no"})"));
      Outcome bad = c.call(Context(), client, base, "");
      EXPECT_TRUE(bad.hasEnvelope);
      EXPECT_EQ(bad.status, status);
      EXPECT_EQ(bad.err, "request failed: status " + std::to_string(status));
      EXPECT_NE(bad.response, "true");
      EXPECT_TRUE(bad.response == "null" || bad.response == "false") << bad.response;
      EXPECT_FALSE(server.requests().back().header("Authorization")) << "an empty token sends no header";
    }
  }
}

TEST(ChannelCalls, UnusableIdsAreRefusedBeforeAnyRequest) {
  HttpsServer server;
  net::Client client = clientFor(server);
  const std::string base = server.url("/");
  for (std::string_view bad : {"", ".", ".."}) {
    SCOPED_TRACE(std::string(bad));
    Outcome outcomes[] = {
        outcome(ListGuildChannels(Context(), client, base, "t", bad)),
        outcome(UpdateGuildChannel(Context(), client, base, "t", "g", bad, kBody)),
        outcome(DeleteGuildChannelWithOptions(Context(), client, base, "t", bad, "c", true)),
        outcome(DeleteGuildChannelWithOptions(Context(), client, base, "t", "g", bad, false)),
        outcome(ReorderGuildChannels(Context(), client, base, "t", bad, kBody)),
        outcome(UpsertChannelRolePermissionOverride(Context(), client, base, "t", bad, 1, kBody)),
        outcome(AddPrivateChannelMember(Context(), client, base, "t", "g", bad, 1)),
        outcome(RemovePrivateChannelMember(Context(), client, base, "t", bad, "c", 1)),
    };
    for (const auto& o : outcomes) {
      EXPECT_TRUE(o.hasEnvelope);
      EXPECT_EQ(o.status, 400);
      EXPECT_FALSE(o.err.empty());
      EXPECT_EQ(o.error, o.err);
      EXPECT_NE(o.response, "true");
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tv::tessik
