// The shared clients' refresh-and-replay hooks reach the session only while
// the anchor lives: a refusal after it is gone is answered as it came, and
// destroying it waits for a hook call in progress.
#include "app/session/refresh_wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/http/desktop_http.h"
#include "app/session/api_unauthorized_retry.h"
#include "tests/support/https_server.h"

namespace tv::app {
namespace {

using tv::testing::HttpsServer;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// The service accepts only "Bearer fresh"; "Bearer stale-employee" gets the
// stale-snapshot refusal, anything else a 401.
struct Wired {
  HttpsServer server;
  std::shared_ptr<net::Client> api;
  std::shared_ptr<net::Client> upload;
  std::mutex mu;
  std::vector<std::string> refreshed;  // mu: the rejected tokens, in order
  std::vector<bool> employeeMarks;     // mu
  std::function<void()> duringRefresh = [] {};
  std::optional<RefreshHookAnchor> anchor;

  Wired() {
    server.set_handler([](const RecordedRequest& req) {
      ScriptedResponse r;
      const std::string auth = req.header("Authorization").value_or("");
      if (auth == "Bearer fresh") {
        r.status = 200;
        r.body = "ok";
      } else if (auth == "Bearer stale-employee") {
        r.status = 409;
        r.body = R"({"code":"EMPLOYEE_ACL_STALE"})";
      } else {
        r.status = 401;
      }
      return r;
    });
    net::TransportOptions o;
    o.extra_ca_file = server.ca_file();
    o.proxy_from_environment = false;
    api = newDesktopHTTPClient(nullptr, 5s, 5s, o);
    upload = newDesktopHTTPClient(nullptr, 5s, 5s, o);
    const std::string origin = server.url("");
    anchor = wireRefreshTransport(
        api.get(), upload.get(),
        RefreshWiringHooks{[this](const Context& ctx, std::string_view rejected) {
                             duringRefresh();
                             std::lock_guard lock(mu);
                             refreshed.emplace_back(rejected);
                             employeeMarks.push_back(hasEmployeeRefreshMark(ctx));
                             return RefreshResult{"fresh", Error()};
                           },
                           [origin] { return std::vector<std::string>{origin}; },
                           [] { return std::vector<std::string>{}; }, [](bool) {}});
  }

  net::HttpResult get(net::Client& client, std::string_view token) {
    net::Request req;
    req.url = server.url("/v1/profile/me");
    req.headers.set("Authorization", "Bearer " + std::string(token));
    return client.send(Context::background(), req);
  }
  std::vector<std::string> refreshes() {
    std::lock_guard lock(mu);
    return refreshed;
  }
};

TEST(RefreshWiring, HooksActOnlyWhileTheAnchorLives) {
  Wired w;
  // The API client refreshes and replays; the upload client's origins are
  // its own (none here), so its refusal stands.
  net::HttpResult r = w.get(*w.api, "stale");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 200);
  r.response.close();
  r = w.get(*w.upload, "stale");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 401);
  r.response.close();
  // A stale employee snapshot reaches the hook with the employee mark.
  r = w.get(*w.api, "stale-employee");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 200);
  r.response.close();
  EXPECT_EQ(w.refreshes(), (std::vector<std::string>{"stale", "stale-employee"}));
  {
    std::lock_guard lock(w.mu);
    EXPECT_EQ(w.employeeMarks, (std::vector<bool>{false, true}));
  }

  // A new anchor put in place of the old one cuts the old link too.
  w.anchor = RefreshHookAnchor();
  r = w.get(*w.api, "stale");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.response.status, 401);
  r.response.close();
  EXPECT_EQ(w.refreshes().size(), 2u);
}

TEST(RefreshWiring, DestroyingTheAnchorWaitsForTheHookInProgress) {
  Wired w;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  w.duringRefresh = [&] {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread request([&] {
    net::HttpResult r = w.get(*w.api, "stale");
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.response.status, 200);
    r.response.close();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> cut{false};
  std::thread destroyer([&] {
    w.anchor.reset();
    cut = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cut) << "the link was cut while its hook was running";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  request.join();
  destroyer.join();
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace tv::app
