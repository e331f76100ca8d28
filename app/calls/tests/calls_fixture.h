#pragma once
// App signed in as account 7, with its room service under "/rooms/", its
// base API under "/api" and its chat service at the root of one loopback
// HTTPS service; each call is one exchange whose result, requests and log
// lines a test reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/tests/session_test_access.h"
#include "app/tests/chat_app_fixture.h"
#include "app/tests/outbound_fixture.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::app::testing {

using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// The JSON text in one canonical form (object keys in byte order), for
// comparing results whatever order a test writes them in.
inline std::string canonical(std::string_view text) {
  json::Value v;
  if (json::decode(text, v)) return "<not JSON: " + std::string(text) + ">";
  std::string out;
  EXPECT_FALSE(json::encode(v, out));
  return out;
}

// A member as JSON text ("<absent>" when there is none).
inline std::string written(const json::Value* v) {
  if (v == nullptr) return "<absent>";
  std::string out;
  EXPECT_FALSE(json::encode(*v, out));
  return out;
}

inline ScriptedResponse answer(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

inline ScriptedResponse dropped() {
  ScriptedResponse r;
  r.drop_without_answer = true;
  return r;
}

// The envelope every room and call operation answers.
inline std::string envelope(int status, std::string_view error, std::string_view response) {
  return canonical("{\"status_code\":" + std::to_string(status) + ",\"error\":" + quoted(error) +
                   ",\"response\":" + std::string(response) + "}");
}

class CallsFixture : public ChatAppFixture {
 protected:
  void configure(App::Options& options) override {
    options.roomServiceURL = server.url("/rooms/");
    options.baseAPIURL = server.url("/api");
  }

  void SetUp() override {
    ChatAppFixture::SetUp();
    signInAs(7);
  }

  void signInAs(std::int64_t user, std::string refresh = {}) {
    SessionTestAccess::locked(app->session(), [&](SessionTestAccess::Fields& s) {
      s.user.ID = user;
      s.refreshToken = refresh;
    });
  }

  struct Exchange {
    platform::CallResult result;
    std::string text;  // the result in canonical form ("<rejected: ...>" when the call failed)
    std::vector<RecordedRequest> requests;  // what reached the services
    std::vector<std::string> log;
  };

  // Calls `op` with `answers` queued in order at `at` (the one loopback
  // service when null), whose requests the exchange holds.
  Exchange exchange(std::string_view op, const platform::CallArgs& args, std::vector<ScriptedResponse> answers = {},
                    tv::testing::HttpsServer* at = nullptr) {
    tv::testing::HttpsServer& service = at ? *at : server;
    const std::size_t before = service.request_count();
    for (ScriptedResponse& a : answers) service.enqueue(std::move(a));
    Exchange out;
    {
      text::LogCapture log;
      out.result = call(op, args);
      out.log = log.lines();
    }
    out.text = out.result.ok ? canonical(out.result.value) : "<rejected: " + out.result.value + ">";
    const auto all = service.requests();
    out.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return out;
  }
};

}  // namespace tv::app::testing
