#pragma once
// The account flows a visitor runs without a session, called by name through
// the bound-operation table against a loopback account service that holds
// a trusted-device cookie in the shared jar.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/app_bindings.h"
#include "app/tests/session_test_support.h"
#include "internal/json/parse.h"

namespace tv::app::testsupport {

struct AccountFlows : SessionFixture {
  platform::Bindings bindings;

  explicit AccountFlows(const std::function<void(App::Options&)>& adjust = {}) : SessionFixture(adjust) {
    registerAppOperations(*app, bindings);
    EXPECT_FALSE(bindings.seal());
    jar->store(base() + "/", {"trusted_device=dev-abc; Path=/; Secure"});
  }

  platform::CallResult raw(std::string_view name, platform::CallArgs args) {
    const auto* entry = bindings.find_name("App." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return {};
    return entry->op(args);
  }
  // The call's JSON result; a rejected call fails the test.
  json::Value call(std::string_view name, platform::CallArgs args) {
    platform::CallResult r = raw(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value;
    json::Value v;
    EXPECT_FALSE(json::decode(r.value, v)) << r.value;
    return v;
  }
};

// A JSON string argument.
inline std::string arg(std::string_view s) {
  std::string out;
  EXPECT_FALSE(json::encode(json::Value(s), out));
  return out;
}

inline std::string member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  if (m == nullptr) return "<absent>";
  if (auto s = m->as_string()) return std::string(*s);
  std::string out;
  EXPECT_FALSE(json::encode(*m, out));
  return out;
}

inline std::int64_t statusOf(const json::Value& envelope) {
  const json::Value* s = envelope.get("status_code");
  auto n = s ? s->as_int64() : std::nullopt;
  return n.value_or(-1);
}

// The envelope's members in order, for the checks that care about the order.
inline std::string written(const json::Value& v) {
  std::string out;
  EXPECT_FALSE(json::encode(v, out));
  return out;
}

inline ScriptedResponse noAnswer() {
  ScriptedResponse r;
  r.drop_without_answer = true;
  return r;
}

}  // namespace tv::app::testsupport
