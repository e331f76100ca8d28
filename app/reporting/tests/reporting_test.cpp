// The reporting relays by name, as the front end calls them, against the
// loopback fixture standing in for the analytics, system-health and account
// services. The environment is set before App is made and put back after it
// is gone, so no thread of the program reads it while it changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "app/app_bindings.h"
#include "app/tests/loopback_clients.h"
#include "app/tests/session_test_support.h"
#include "app/tests/test_app_options.h"
#include "configs/build_settings.h"
#include "internal/json/parse.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_clients.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScopedEnv;
using tv::testing::reply;
using tv::testing::ScriptedResponse;

// Reply sizes are built from this around the relay caps: 4 MiB for analytics and user operations,
// and 2 MiB for system health.
constexpr std::size_t kMiB = 1048576;

// The defaults give a signed-in fixture with both service URLs on the loopback server and no
// public origin set.
struct Settings {
  bool signedIn = true;
  // Values of the three variables; "<server>" is replaced by the fixture's
  // address, nullptr leaves a variable unset.
  const char* analyticsURL = "<server>/an";
  const char* systemHealthURL = "<server>/sh";
  const char* publicOrigin = nullptr;
};

// A setting's value with "<server>" at its start replaced by `server`.
std::optional<std::string> setting(const char* value, const std::string& server) {
  if (value == nullptr) return std::nullopt;
  std::string v = value;
  if (v.rfind("<server>", 0) == 0) v = server + v.substr(8);
  return v;
}

// Built once and shared, so the tests can compare the Authorization header against "Bearer " plus
// this token.
const std::string kToken = testsupport::jwt(json::Value::record({{"exp", std::int64_t{4102444800}}, {"sub", "u"}}));

// A signed-in (or signed-out) App on the headless desktop, with the
// operations bound; the account service is the fixture's root.
struct ReportingOps {
  // Members initialize in declaration order, so the server exists before the ScopedEnv
  // initializers call root() on it.
  HttpsServer server;
  ScopedEnv analyticsURL, systemHealthURL, publicOrigin;
  FakeClock clock;
  platform::HeadlessDesktop desktop;
  // Declared after the ScopedEnv members, so even without the explicit reset in the destructor the
  // App would be gone before the environment is put back.
  std::unique_ptr<App> app;
  platform::Bindings bindings;

  explicit ReportingOps(const Settings& s = {})
      : analyticsURL("ANALYTICS_URL", setting(s.analyticsURL, root())),
        systemHealthURL("SYSTEM_HEALTH_URL", setting(s.systemHealthURL, root())),
        publicOrigin("ANALYTICS_PUBLIC_ORIGIN", setting(s.publicOrigin, root())) {
    App::Options o = memoryStoreOptions(&clock);
    // The loopback clients trust the fixture's CA file, so https requests to the local server
    // complete.
    testing::useLoopbackClients(o, server.ca_file());
    // The account service is the fixture's root, so account rows arrive at paths such as
    // /v1/profile/country with no prefix.
    o.authServiceURL = root();
    o.online.realtimeURL = "wss://127.0.0.1:1/online/ws";
    o.online.chatBaseURL = "https://127.0.0.1:1";
    app = App::NewApp(std::move(o));
    app->setDesktop(&desktop);
    EXPECT_TRUE(desktop.start());
    registerAppOperations(*app, bindings);
    // A false return from seal() is what the test treats as success.
    EXPECT_FALSE(bindings.seal());
    // Signed-out fixtures skip this, which leaves the relays with no token.
    if (s.signedIn) {
      EXPECT_FALSE(app->session().setAuthenticatedSession(kToken, testsupport::tokenFor(clock, "r", 24h)).err);
    }
  }
  // The App is destroyed before the desktop stops and before the environment members restore the
  // variables.
  ~ReportingOps() {
    app.reset();
    desktop.stop();
  }
  // Trailing slashes are stripped so that "<server>/an" yields a single slash.
  std::string root() const {
    std::string u = server.url("");
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
  }
  // Looks the operation up as "App." plus its name, fails the test if the call is not ok or its
  // result is not JSON, and returns a null value when the name is unbound.
  json::Value call(std::string_view name, platform::CallArgs args = {}) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return {};
    platform::CallResult r = entry->op(args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.substr(0, 200);
    json::Value v;
    EXPECT_FALSE(json::decode(r.value, v)) << r.value.substr(0, 200);
    return v;
  }
  // Expects exactly one recorded request; with none it returns an empty record, so later field
  // checks fail instead of reading an empty vector.
  RecordedRequest only() {
    auto reqs = server.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? RecordedRequest{} : reqs.front();
  }
};

std::string jsonString(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// -1 stands for an absent or non-integer status, so it can never pass for the 0 expected when no
// reply came.
std::int64_t statusOf(const json::Value& v) {
  const json::Value* s = v.get("status_code");
  return s != nullptr ? s->as_int64().value_or(-1) : -1;
}
// "<absent>" differs from "", so a missing error member cannot pass for the empty error of a
// success.
std::string errorOf(const json::Value& v) {
  const json::Value* e = v.get("error");
  auto s = e != nullptr ? e->as_string() : std::nullopt;
  return s ? std::string(*s) : "<absent>";
}
// The response member written back as JSON text ("null" when none).
std::string responseOf(const json::Value& v) {
  // A present JSON null encodes as "null", which refusals expect; only a missing member gives
  // "<absent>".
  const json::Value* r = v.get("response");
  std::string out;
  if (r == nullptr) return "<absent>";
  EXPECT_FALSE(json::encode(*r, out));
  return out;
}

// The reply body of a JSON text of exactly `size` bytes.
std::string jsonText(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

// Each case gets a fresh fixture and expects the refusal envelope with a null response and no
// request on the server, showing that every refusal happens before sending.
TEST(AnalyticsRequest, RefusalsComeInOrderAndSendNothing) {
  struct Case {
    const char* name;
    Settings settings;
    const char* resource;
    std::string filters;
    std::string body;
    std::int64_t status;
    const char* error;
  };
  const Settings signedOut{.signedIn = false};
  // Cases follow the code's order of checks: a signed-out caller gets 401 even for an unknown or
  // public-looking name, and each size case sits one byte over its limit; the oversize "foo" case
  // refuses although that key would be dropped.
  const Case cases[] = {
      {"signed out, private resource", signedOut, "overview", "{}", "", 401, "Authentication required"},
      {"signed out, resource not in the table", signedOut, "Overview", "{}", "", 401, "Authentication required"},
      {"signed out, public claim", signedOut, "acquisition-claim", "{}", "", 401, "Authentication required"},
      {"resource not in the table", {}, "nope", "{}", "", 400, "Unsupported analytics resource"},
      {"plain-http analytics URL", {.analyticsURL = "http://127.0.0.1:9/an"}, "overview", "{}", "", 503,
       "Analytics is not configured"},
      {"analytics URL with a query", {.analyticsURL = "<server>/an?x=1"}, "overview", "{}", "", 503,
       "Analytics is not configured"},
      {"body one byte over 256 KiB", {}, "events", "{}", std::string(262145, ' '), 413, ""},
      {"cursor of 4097 bytes", {}, "overview", R"({"cursor":")" + std::string(4097, 'c') + "\"}", "", 400,
       "Analytics filter exceeds the permitted size"},
      {"kept filter of 257 bytes", {}, "overview", R"({"limit":")" + std::string(257, '1') + "\"}", "", 400,
       "Analytics filter exceeds the permitted size"},
      {"dropped filter of 257 bytes", {}, "overview", R"({"foo":")" + std::string(257, 'f') + "\"}", "", 400,
       "Analytics filter exceeds the permitted size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportingOps f(c.settings);
    // The three arguments are the resource and the body as JSON strings and the filters as JSON
    // object text.
    json::Value r = f.call("AnalyticsRequest", {jsonString(c.resource), c.filters, jsonString(c.body)});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(errorOf(r), c.error);
    EXPECT_EQ(responseOf(r), "null");
    EXPECT_EQ(f.server.request_count(), 0u);
  }
}

// One queued 200 reply per case; the checks cover method, path and query, the body sent unchanged,
// and which of Authorization and Origin appear.
TEST(AnalyticsRequest, RequestsAsSent) {
  struct Case {
    const char* name;
    Settings settings;
    const char* resource;
    std::string filters;
    std::string body;
    const char* method;
    std::string target;
    const char* authorization;  // nullptr: none
    const char* origin;         // nullptr: none
  };
  const std::string bearer = "Bearer " + kToken;
  const std::string cursor(4096, 'c');
  // Public calls carry Origin instead of Authorization even when signed in; a set origin is
  // trimmed, and a blank one falls back to the page origin. In the filter case "foo" is dropped,
  // the empty limit stays as "limit=", keys come out sorted, a space encodes as + and & as %26,
  // and a cursor of exactly 4096 bytes passes. Filters given as "null" are accepted.
  const Case cases[] = {
      {"signed-out public call", {.signedIn = false}, "acquisition-context", "{}", R"({"a":1})", "POST",
       "/an/v1/acquisition/context", nullptr, "tromvale-app://app"},
      {"signed-in public call carries no token", {.publicOrigin = "  https://web.example  "}, "acquisition-events",
       "{}", "{}", "POST", "/an/v1/acquisition/events", nullptr, "https://web.example"},
      {"blank public origin counts as unset", {.publicOrigin = " \t "}, "acquisition-revoke", "{}", "", "POST",
       "/an/v1/acquisition/revoke", nullptr, "tromvale-app://app"},
      {"filters: kept, dropped, empty, at the limit", {}, "overview",
       R"({"foo":"x","limit":"","cursor":")" + cursor + R"(","from":"a b&c"})", "", "GET",
       "/an/v1/analytics/reports/overview?cursor=" + cursor + "&from=a+b%26c&limit=", bearer.c_str(), nullptr},
      {"a GET with a body", {}, "inspection", "{}", R"({"q":1})", "GET", "/an/v1/analytics/events", bearer.c_str(),
       nullptr},
      {"a body of exactly 256 KiB", {}, "events", "{}", std::string(262144, ' '), "POST", "/an/v1/events",
       bearer.c_str(), nullptr},
      {"account preferences without a body", {}, "preferences", "null", "", "GET", "/v1/analytics/preferences",
       bearer.c_str(), nullptr},
      {"account onboarding with a body", {}, "onboarding", "{}", "{}", "PATCH", "/v1/profile/onboarding",
       bearer.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportingOps f(c.settings);
    f.server.enqueue(reply(200, R"({"ok": true})"));
    json::Value r = f.call("AnalyticsRequest", {jsonString(c.resource), c.filters, jsonString(c.body)});
    EXPECT_EQ(statusOf(r), 200);
    EXPECT_EQ(errorOf(r), "");
    EXPECT_EQ(responseOf(r), R"({"ok":true})");
    RecordedRequest got = f.only();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body);
    // Every analytics request carries a JSON Content-Type, including a GET with no body.
    EXPECT_EQ(got.header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(got.header("Authorization"), c.authorization ? std::optional<std::string>(c.authorization) : std::nullopt);
    EXPECT_EQ(got.header("Origin"), c.origin ? std::optional<std::string>(c.origin) : std::nullopt);
  }
}

TEST(AnalyticsRequest, RepliesAsRelayed) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::int64_t status;
    const char* error;
    std::string response;  // as written back
  };
  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  const Case cases[] = {
      {"a reply of exactly 4 MiB", reply(200, jsonText(4 * kMiB)), 200, "", jsonText(4 * kMiB)},
      {"a reply one byte longer", reply(200, jsonText(4 * kMiB + 1)), 200, "Analytics unavailable", "null"},
      {"a redirect is not followed", reply(302, "", {{"Location", "/elsewhere"}}), 302,
       "Analytics request unavailable or restricted", "null"},
      {"a refusal", reply(403, R"({"details":"no"})"), 403, "Analytics request unavailable or restricted", "null"},
      {"an empty 2xx body", reply(204), 204, "", "null"},
      {"a 2xx body that is not JSON", reply(200, "plain <text>"), 200, "", R"("plain \u003ctext\u003e")"},
      {"no answer", dropped, 0, "Analytics unavailable", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportingOps f;
    f.server.enqueue(c.answer);
    // The capabilities resource is sent with no body and no filters, so only the reply varies
    // between cases.
    json::Value r = f.call("AnalyticsRequest", {jsonString("capabilities"), "{}", jsonString("")});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(errorOf(r), c.error);
    const std::string got = responseOf(r);
    // Compared with == rather than EXPECT_EQ, so a failure prints only the first 80 characters of
    // a multi-megabyte text.
    EXPECT_TRUE(got == c.response) << got.substr(0, 80);
    EXPECT_EQ(f.server.request_count(), 1u);
  }
}

// The token survives until one second before thirty days after the link and reads empty at thirty
// days; a later link sets a fresh token, and the clear call removes it.
TEST(AnalyticsRuntime, ReportsTheAcquisitionTokenOnlyBeforeItsExpiry) {
  ReportingOps f({.signedIn = false});
  auto token = [&] {
    json::Value facts = f.call("AnalyticsRuntime");
    EXPECT_EQ(facts.get("platform")->as_string().value_or(""), "desktop");
    // The os comes from the build configuration, which this test expects to be linux.
    EXPECT_EQ(facts.get("os")->as_string().value_or(""), "linux");
    EXPECT_EQ(facts.get("app_version")->as_string().value_or(""), configs::kAppVersion);
    EXPECT_EQ(facts.get("release_channel")->as_string().value_or(""), configs::kUpdateChannel);
    return std::string(facts.get("acquisition_token")->as_string().value_or("<none>"));
  };
  // With no acquisition link handled yet, the token member is an empty string, not absent.
  EXPECT_EQ(token(), "");
  f.app->launchLinks().handleAcquisitionDeepLink("tromvale://acquisition?token=campaign-token-001");
  EXPECT_EQ(token(), "campaign-token-001");
  // Thirty days less one second is still inside the window.
  f.clock.advance(std::chrono::hours(24 * 30) - 1s);
  EXPECT_EQ(token(), "campaign-token-001");
  f.clock.advance(1s);
  EXPECT_EQ(token(), "");
  f.app->launchLinks().handleAcquisitionDeepLink("tromvale://acquisition?token=campaign-token-002");
  EXPECT_EQ(token(), "campaign-token-002");
  // Clearing returns a JSON null.
  EXPECT_EQ(f.call("AnalyticsClearAcquisition").is_null(), true);
  EXPECT_EQ(token(), "");
  // None of the runtime or clear calls reach the network.
  EXPECT_EQ(f.server.request_count(), 0u);
}

// Unlike analytics, the resource name is checked before sign-in. Replies are capped at 2 MiB
// inclusive, and an oversize, empty or non-JSON 2xx reply becomes 502 with a null response.
TEST(SystemHealthRequest, RefusalsRequestAndReplies) {
  struct Case {
    const char* name;
    Settings settings;
    const char* resource;
    std::optional<ScriptedResponse> answer;  // none: nothing may be sent
    std::int64_t status;
    const char* error;
    std::string response;
  };
  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  const std::string big = jsonText(2 * kMiB);
  const Case cases[] = {
      {"resource names are case-sensitive", {}, "Summary", std::nullopt, 400, "Unsupported system health resource",
       "null"},
      {"the resource is checked before the sign-in", {.signedIn = false}, "nope", std::nullopt, 400,
       "Unsupported system health resource", "null"},
      {"signed out", {.signedIn = false}, "summary", std::nullopt, 401, "Authentication required", "null"},
      {"plain-http loopback URL", {.systemHealthURL = "http://127.0.0.1:9/sh"}, "summary", std::nullopt, 503,
       "System Check is not configured", "null"},
      {"a reply of exactly 2 MiB", {}, "capabilities", reply(200, big), 200, "", big},
      {"a reply one byte longer", {}, "summary", reply(200, jsonText(2 * kMiB + 1)), 502,
       "Invalid System Check response", "null"},
      {"an empty reply", {}, "summary", reply(200), 502, "Invalid System Check response", "null"},
      {"a reply that is not JSON", {}, "summary", reply(200, "ok"), 502, "Invalid System Check response", "null"},
      {"a refusal", {}, "summary", reply(403, "{}"), 403, "System Check unavailable or restricted", "null"},
      {"a redirect", {}, "summary", reply(302, "", {{"Location", "/x"}}), 302,
       "System Check unavailable or restricted", "null"},
      {"no answer", {}, "summary", dropped, 0, "System Check unavailable", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportingOps f(c.settings);
    if (c.answer) f.server.enqueue(*c.answer);
    json::Value r = f.call("SystemHealthRequest", {jsonString(c.resource)});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(errorOf(r), c.error);
    const std::string got = responseOf(r);
    EXPECT_TRUE(got == c.response) << got.substr(0, 80);
    // Cases with no scripted answer must be refused before sending, so only the request count is
    // checked.
    if (!c.answer) {
      EXPECT_EQ(f.server.request_count(), 0u);
      continue;
    }
    RecordedRequest sent = f.only();
    EXPECT_EQ(sent.method, "GET");
    // The resource name is appended to the path as given.
    EXPECT_EQ(sent.target, std::string("/sh/v1/system-health/") + c.resource);
    EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer " + kToken);
    EXPECT_EQ(sent.header("Accept").value_or(""), "application/json");
    // Each request asks for JSON and no caching, with the shared token.
    EXPECT_EQ(sent.header("Cache-Control").value_or(""), "no-store");
  }
}

// Unlike the analytics filters, empty query values are dropped here ("empty" vanishes) and the
// rest come out sorted. "null" parameters send no query, and SaveProfileCountry sends a body even
// for an empty code.
TEST(UserOperations, RequestsByName) {
  struct Case {
    const char* op;
    platform::CallArgs args;
    const char* method;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"UserOperationsCapabilities", {}, "GET", "/v1/emp/user-operations/capabilities", ""},
      {"UserOperationsSummary", {R"({"from":"2026-01-01"})"}, "GET",
       "/v1/emp/user-operations/summary?from=2026-01-01", ""},
      {"UserOperationsUsers", {R"({"q":"a b","empty":"","page":"2"})"}, "GET",
       "/v1/emp/user-operations/users?page=2&q=a+b", ""},
      {"UserOperationsDevices", {"null"}, "GET", "/v1/emp/user-operations/devices", ""},
      {"UserOperationsSecurityEvents", {"{}"}, "GET", "/v1/emp/user-operations/security-events", ""},
      {"UserOperationsCountries", {R"({"limit":"5"})"}, "GET", "/v1/emp/user-operations/countries?limit=5", ""},
      {"ReportAppActivity", {}, "POST", "/v1/activity", ""},
      {"GetProfileCountry", {}, "GET", "/v1/profile/country", ""},
      {"SaveProfileCountry", {jsonString("")}, "PATCH", "/v1/profile/country", R"({"country_code":""})"},
      {"SaveProfileCountry", {jsonString("NO")}, "PATCH", "/v1/profile/country", R"({"country_code":"NO"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    ReportingOps f;
    // The array reply is relayed re-encoded, without its space.
    f.server.enqueue(reply(200, R"([1, 2])"));
    json::Value r = f.call(c.op, c.args);
    EXPECT_EQ(statusOf(r), 200);
    EXPECT_EQ(errorOf(r), "");
    EXPECT_EQ(responseOf(r), "[1,2]");
    RecordedRequest got = f.only();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("Authorization").value_or(""), "Bearer " + kToken);
    EXPECT_EQ(got.header("Accept").value_or(""), "application/json");
    EXPECT_EQ(got.header("X-Tromvale-Client-Type").value_or(""), "desktop");
    // Content-Type appears only when a body is sent.
    EXPECT_EQ(got.header("Content-Type"), *c.body ? std::optional<std::string>("application/json") : std::nullopt);
  }
}

// A 4xx or 5xx reply uses its details member as the error when present and a generic text
// otherwise. A 2xx reply over 4 MiB is cut to 4 MiB rather than refused, and a dropped connection
// gives status 0.
TEST(UserOperations, RepliesAndRefusals) {
  struct Case {
    const char* name;
    bool signedIn;
    std::optional<ScriptedResponse> answer;
    std::int64_t status;
    const char* error;
    std::string response;
  };
  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  const Case cases[] = {
      {"signed out", false, std::nullopt, 401, "Authentication required", "null"},
      {"a refusal with details", true, reply(403, R"({"details":"Not allowed"})"), 403, "Not allowed", "null"},
      {"a refusal without details", true, reply(403, R"({"error":"x"})"), 403, "User Operations request failed",
       "null"},
      {"a refusal that is not JSON", true, reply(500, "<html>"), 500, "User Operations request failed", "null"},
      {"a redirect is not followed", true, reply(302, "", {{"Location", "/x"}}), 302,
       "User Operations request failed", "null"},
      {"an empty 2xx body", true, reply(200), 200, "", "null"},
      {"a 2xx body that is not JSON", true, reply(200, "fine"), 200, "", R"("fine")"},
      {"a reply over 4 MiB is cut at 4 MiB", true, reply(200, std::string(4 * kMiB + 1, 'a')), 200, "",
       jsonString(std::string(4 * kMiB, 'a'))},
      {"no answer", true, dropped, 0, "Auth service is unavailable", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportingOps f({.signedIn = c.signedIn});
    if (c.answer) f.server.enqueue(*c.answer);
    json::Value r = f.call("UserOperationsUsers", {"{}"});
    EXPECT_EQ(statusOf(r), c.status);
    EXPECT_EQ(errorOf(r), c.error);
    const std::string got = responseOf(r);
    EXPECT_TRUE(got == c.response) << got.substr(0, 80);
    // Signed-out cases send nothing; every other case sends exactly one request.
    EXPECT_EQ(f.server.request_count(), c.answer ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tv::app
