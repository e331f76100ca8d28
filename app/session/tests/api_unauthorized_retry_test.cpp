/*
 * Tests the refresh-and-replay transport that configureAPIUnauthorizedRetry wraps around a curl
 * transport. A scripted local HTTPS server answers only requests that carry "Bearer fresh" and
 * refuses the rest, while a Harness records each refresh call, whether its context carried the
 * employee refresh mark, and each flag passed to the snapshot callback. The table test sends one
 * request per case and checks the number of refreshes, the number of requests that reached the
 * server, and the status and body returned. A replay must repeat the method, target, headers and
 * body, changing only the Authorization header. Further tests cover a replay refused again, a
 * failing refresh, other origins, configuring twice, the origin and bearer parsing helpers, and
 * ten concurrent refusals.
 */
#include "app/session/api_unauthorized_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// Trusts the test server's CA file and ignores proxy settings from the environment, so requests go
// straight to the local server.
std::shared_ptr<net::CurlTransport> curlFor(const HttpsServer& server) {
  net::TransportOptions o;
  o.extra_ca_file = server.ca_file();
  o.proxy_from_environment = false;
  return std::make_shared<net::CurlTransport>(std::move(o));
}

// Reads at most 1 << 20 bytes (1 MiB). A read error is recorded as a non-fatal test failure, and
// whatever was read is still returned.
std::string readAll(net::Response& r) {
  std::string out;
  Error err = r.read_all(out, 1 << 20);
  EXPECT_FALSE(err) << err.message();
  return out;
}

// A one-shot body: it cannot be produced a second time.
class OnceSource : public net::BodySource {
 public:
  // Yields the single byte 'x' on the first read with a nonzero size, then reports zero bytes
  // forever. The body cannot be produced again, so the table expects a GET carrying it to keep its
  // first refusal.
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    got = 0;
    if (done_ || size == 0) return {};
    buf[0] = 'x';
    got = 1;
    done_ = true;
    return {};
  }

 private:
  bool done_ = false;
};

// The service accepts only the token "fresh"; anything else gets the
// scripted refusal.
struct Service {
  HttpsServer server;
  ScriptedResponse refusal;
  ScriptedResponse replayAnswer;
  // The handler reads refusal and replayAnswer through the captured this on every request, so a
  // test can change them after construction and before sending.
  Service() {
    replayAnswer.status = 200;
    replayAnswer.body = "ok-with-fresh";
    server.set_handler([this](const RecordedRequest& req) {
      if (req.header("Authorization").value_or("") == "Bearer fresh") return replayAnswer;
      return refusal;
    });
  }
};

// Guarded by mu, because ConcurrentRefusalsEachReplayOnce runs the callbacks from ten threads at
// once. rejected and employeeMarks grow together, one entry per refresh call, and snapshot gets
// one entry per call of the fourth callback.
struct Calls {
  std::mutex mu;
  std::vector<std::string> rejected;
  std::vector<bool> employeeMarks;
  std::vector<bool> snapshot;
};

struct Harness {
  Service svc;
  Calls calls;
  std::string refreshAnswer = "fresh";
  Error refreshErr;
  std::vector<std::string> allowed;
  std::shared_ptr<net::Transport> transport;

  // The allowed list holds only this server's /api/v1 base. The refresh callback returns
  // refreshAnswer and refreshErr as they stand when it runs, so a case can set them after the
  // Harness is built.
  Harness() {
    allowed = {svc.server.url("/api/v1")};
    transport = configureAPIUnauthorizedRetry(
        curlFor(svc.server), [this] { return allowed; },
        [this](const Context& ctx, std::string_view rejected) {
          std::lock_guard lock(calls.mu);
          calls.rejected.emplace_back(rejected);
          calls.employeeMarks.push_back(hasEmployeeRefreshMark(ctx));
          return RefreshResult{refreshAnswer, refreshErr};
        },
        [this](bool changing) {
          std::lock_guard lock(calls.mu);
          calls.snapshot.push_back(changing);
        });
  }
};

enum class Body { none, empty, memory, once };

// wantRefreshes counts refresh calls and wantRequests counts requests the server saw (2 means the
// request was replayed). wantSnapshot is the exact sequence of flags passed to the snapshot
// callback.
struct Case {
  const char* name;
  const char* method;
  Body body;
  std::optional<std::string> authorization;  // nullopt: no header
  int refusalStatus;
  std::string refusalBody;
  std::string refreshAnswer;
  int wantRefreshes;
  int wantRequests;
  int wantStatus;
  std::string wantBody;
  std::vector<bool> wantSnapshot;
  bool wantEmployeeMark;
};

// A 409 body with this code is the only 409 the table expects to trigger a refresh. The plain-text
// body "EMPLOYEE_ACL_STALE" and a JSON body with code CONFLICT are both left untouched.
const std::string kStale = R"({"code":"EMPLOYEE_ACL_STALE","details":"x"})";

TEST(RefreshAndReplay, DecidesRefreshAndReplayPerRequest) {
  // Two traced rows. In "the same token back", the header carries fresh-not and the refresh also
  // returns fresh-not, so there is no new token: 1 refresh, 1 request, 401 kept. In the stale row
  // without a new token, the refresh returns "old", the rejected token itself, so the snapshot
  // flags go true and then false, and the 409 body comes back whole.
  const std::vector<Case> cases = {
      {"GET 401 is replayed with the new token", "GET", Body::none, "Bearer old", 401, "no", "fresh", 1, 2, 200,
       "ok-with-fresh", {}, false},
      {"HEAD 401 is replayed", "HEAD", Body::none, "Bearer old", 401, "", "fresh", 1, 2, 200, "", {}, false},
      {"GET with an empty body is replayed", "GET", Body::empty, "Bearer old", 401, "no", "fresh", 1, 2, 200,
       "ok-with-fresh", {}, false},
      {"GET with a reproducible body is replayed", "GET", Body::memory, "Bearer old", 401, "no", "fresh", 1, 2,
       200, "ok-with-fresh", {}, false},
      {"GET with a one-shot body is not replayed", "GET", Body::once, "Bearer old", 401, "no", "fresh", 1, 1, 401,
       "no", {}, false},
      {"POST 401 refreshes but is not replayed", "POST", Body::memory, "Bearer old", 401, "no", "fresh", 1, 1, 401,
       "no", {}, false},
      {"lower-case method is not replayed", "get", Body::none, "Bearer old", 401, "no", "fresh", 1, 1, 401, "no",
       {}, false},
      {"no Authorization header is never refreshed", "GET", Body::none, std::nullopt, 401, "no", "fresh", 0, 1, 401,
       "no", {}, false},
      {"Basic credentials are never refreshed", "GET", Body::none, "Basic abc", 401, "no", "fresh", 0, 1, 401, "no",
       {}, false},
      {"a bearer with two words is never refreshed", "GET", Body::none, "Bearer a b", 401, "no", "fresh", 0, 1,
       401, "no", {}, false},
      {"an empty bearer is never refreshed", "GET", Body::none, "Bearer ", 401, "no", "fresh", 0, 1, 401, "no", {},
       false},
      {"the same token back is no new token", "GET", Body::none, "Bearer fresh-not", 401, "no", "fresh-not", 1, 1,
       401, "no", {}, false},
      {"an empty token back is no new token", "GET", Body::none, "Bearer old", 401, "no", "  ", 1, 1, 401, "no", {},
       false},
      {"stale snapshot 409 refreshes with the marker and replays", "GET", Body::none, "Bearer old", 409, kStale,
       "fresh", 1, 2, 200, "ok-with-fresh", {true}, true},
      {"stale snapshot 409 of a POST keeps the whole body", "POST", Body::memory, "Bearer old", 409, kStale,
       "fresh", 1, 1, 409, kStale, {true}, true},
      {"stale snapshot without a new token reports unavailable", "GET", Body::none, "Bearer old", 409, kStale, "old",
       1, 1, 409, kStale, {true, false}, true},
      {"another 409 is untouched", "GET", Body::none, "Bearer old", 409, R"({"code":"CONFLICT"})", "fresh", 0, 1,
       409, R"({"code":"CONFLICT"})", {}, false},
      {"a 409 that is not JSON is untouched", "GET", Body::none, "Bearer old", 409, "EMPLOYEE_ACL_STALE", "fresh", 0,
       1, 409, "EMPLOYEE_ACL_STALE", {}, false},
      {"403 is untouched", "GET", Body::none, "Bearer old", 403, "no", "fresh", 0, 1, 403, "no", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new Harness, so the server's request log and the recorded calls start
    // empty.
    Harness h;
    h.refreshAnswer = c.refreshAnswer;
    h.svc.refusal.status = c.refusalStatus;
    h.svc.refusal.body = c.refusalBody;

    net::Request req;
    req.method = c.method;
    req.url = h.svc.server.url("/api/v1/items?x=1");
    req.headers.add("X-Trace", "t1");
    if (c.authorization) req.headers.add("Authorization", *c.authorization);
    switch (c.body) {
      case Body::none: break;
      case Body::empty: req.body = net::RequestBody::from_string(""); break;
      case Body::memory: req.body = net::RequestBody::from_string("{\"a\":1}"); break;
      case Body::once: req.body = net::RequestBody::from_source(std::make_unique<OnceSource>()); break;
    }
    net::HttpResult r = h.transport->round_trip(Context::background(), req);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.response.status, c.wantStatus);
    if (std::string_view(c.method) != "HEAD") {
      EXPECT_EQ(readAll(r.response), c.wantBody);
    }
    r.response.close();

    // The table sets an Authorization header on every row that expects a refresh, so dereferencing
    // c.authorization here never meets nullopt.
    EXPECT_EQ(static_cast<int>(h.calls.rejected.size()), c.wantRefreshes);
    EXPECT_EQ(h.calls.snapshot, c.wantSnapshot);
    if (c.wantRefreshes > 0) {
      EXPECT_EQ(h.calls.employeeMarks[0], c.wantEmployeeMark);
      // The refresh gets the bare token, as bearerToken extracts it from the header, not the whole
      // header value.
      EXPECT_EQ(h.calls.rejected[0], std::string(bearerToken(*c.authorization)));
    }
    auto seen = h.svc.server.requests();
    ASSERT_EQ(static_cast<int>(seen.size()), c.wantRequests);
    // A replayed request must differ from the first only in its Authorization header. Trace
    // headers, query string, method and body all have to match.
    if (c.wantRequests == 2) {
      EXPECT_EQ(seen[1].header("Authorization").value_or(""), "Bearer fresh");
      EXPECT_EQ(seen[1].header("X-Trace").value_or(""), "t1");
      EXPECT_EQ(seen[1].target, "/api/v1/items?x=1");
      EXPECT_EQ(seen[1].method, seen[0].method);
      EXPECT_EQ(seen[1].body, seen[0].body);
    }
  }
}

// When the replay is refused again, that second response is returned as it is. There is exactly
// one refresh and two requests, so a refused replay does not start another round.
TEST(RefreshAndReplay, ReplayedResponseIsReturnedEvenWhenRefusedAgain) {
  Harness h;
  h.svc.refusal.status = 401;
  h.svc.replayAnswer.status = 401;
  h.svc.replayAnswer.body = "still no";
  net::Request req;
  req.url = h.svc.server.url("/api/v1/me");
  req.headers.add("Authorization", "Bearer old");
  net::HttpResult r = h.transport->round_trip(Context::background(), req);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.response.status, 401);
  EXPECT_EQ(readAll(r.response), "still no");
  EXPECT_EQ(h.calls.rejected.size(), 1u);
  EXPECT_EQ(h.svc.server.request_count(), 2u);
}

// When the refresh fails, nothing is replayed. The caller still gets the original 401 with its
// body "first" readable, and the server sees one request.
TEST(RefreshAndReplay, RefreshErrorLeavesTheFirstResponse) {
  Harness h;
  h.svc.refusal.status = 401;
  h.svc.refusal.body = "first";
  h.refreshErr = Error("refresh token is unavailable or expired");
  net::Request req;
  req.url = h.svc.server.url("/api/v1/me");
  req.headers.add("Authorization", "Bearer old");
  net::HttpResult r = h.transport->round_trip(Context::background(), req);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.response.status, 401);
  EXPECT_EQ(readAll(r.response), "first");
  EXPECT_EQ(h.svc.server.request_count(), 1u);
}

TEST(RefreshAndReplay, OtherOriginsAreNeverRefreshed) {
  Harness h;
  HttpsServer other;
  other.set_handler([](const RecordedRequest&) {
    ScriptedResponse r;
    r.status = 401;
    return r;
  });
  // Watch only `other`'s sibling: the same host on another port.
  net::TransportOptions o;
  o.extra_ca_file = other.ca_file();
  o.proxy_from_environment = false;
  // The allowed list names only h's server, so the 401 from `other` is returned without calling
  // the refresh, and `other` sees a single request.
  auto t = configureAPIUnauthorizedRetry(
      std::make_shared<net::CurlTransport>(o), [&] { return std::vector<std::string>{h.svc.server.url("/")}; },
      [&](const Context&, std::string_view) { return RefreshResult{"fresh", {}}; });
  net::Request req;
  req.url = other.url("/api/v1/me");
  req.headers.add("Authorization", "Bearer old");
  net::HttpResult r = t->round_trip(Context::background(), req);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.response.status, 401);
  EXPECT_EQ(other.request_count(), 1u);
}

// Configuring an already configured transport returns that same object, and the new refresh
// function replaces the old one. Only `second` runs, and the Harness records no calls.
TEST(RefreshAndReplay, ConfiguringTwiceReplacesTheFunctionsInPlace) {
  Harness h;
  int second = 0;
  auto again = configureAPIUnauthorizedRetry(
      h.transport, [&] { return h.allowed; },
      [&](const Context&, std::string_view) {
        ++second;
        return RefreshResult{"fresh", {}};
      });
  EXPECT_EQ(again.get(), h.transport.get());
  h.svc.refusal.status = 401;
  net::Request req;
  req.url = h.svc.server.url("/api/v1/me");
  req.headers.add("Authorization", "Bearer old");
  net::HttpResult r = again->round_trip(Context::background(), req);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(h.calls.rejected.empty());
}

// Per these cases, scheme and host decide a match, the host is compared case-insensitively, an
// explicit 443 or 80 equals the default port, and the base's path and surrounding spaces are
// ignored. A host that merely extends the expected one, a base without a scheme, or an empty side
// never matches.
TEST(RefreshAndReplay, SameOriginRules) {
  struct O {
    const char* req;
    const char* base;
    bool same;
  };
  const O cases[] = {
      {"https://api.example.com/x", "https://api.example.com", true},
      {"https://api.example.com:443/x", "https://API.example.com/other/path", true},
      {"https://api.example.com/x", "  https://api.example.com:443  ", true},
      {"http://api.example.com/x", "http://api.example.com:80", true},
      {"https://api.example.com/x", "http://api.example.com", false},
      {"https://api.example.com:8443/x", "https://api.example.com", false},
      {"https://evil.example.com/x", "https://api.example.com", false},
      {"https://api.example.com.evil.net/x", "https://api.example.com", false},
      {"https://api.example.com/x", "", false},
      {"https://api.example.com/x", "api.example.com", false},
      {"https://api.example.com/x", "https://", false},
      {"", "https://api.example.com", false},
  };
  for (const O& c : cases) EXPECT_EQ(sameHTTPOrigin(c.req, c.base), c.same) << c.req << " vs " << c.base;
}

// Per these cases, the scheme word is matched case-insensitively, spaces and tabs around it are
// accepted, and exactly one token word must follow. "Bearerabc", a bare "Bearer" and two words all
// give an empty token.
TEST(RefreshAndReplay, BearerTokenForms) {
  struct B {
    const char* header;
    const char* token;
  };
  const B cases[] = {{"Bearer abc", "abc"}, {"bearer abc", "abc"}, {"  BEARER\tabc  ", "abc"},
                     {"Bearer", ""},        {"Bearer a b", ""},    {"Basic abc", ""},
                     {"", ""},              {"Bearerabc", ""}};
  for (const B& c : cases) EXPECT_EQ(bearerToken(c.header), c.token) << c.header;
}

// Ten callers refused at the same time each end with 200. The server count of 20 means each caller
// sends once and replays exactly once.
TEST(RefreshAndReplay, ConcurrentRefusalsEachReplayOnce) {
  Harness h;
  h.svc.refusal.status = 401;
  constexpr int kCallers = 10;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      net::Request req;
      req.url = h.svc.server.url("/api/v1/me");
      req.headers.add("Authorization", "Bearer old");
      net::HttpResult r = h.transport->round_trip(Context::background(), req);
      if (!r.err && r.response.status == 200) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kCallers);
  EXPECT_EQ(h.svc.server.request_count(), 2u * kCallers);
}

}  // namespace
}  // namespace tv::app
