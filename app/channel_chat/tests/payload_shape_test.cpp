// Payloads of a shape never show one payload's values in another: not in a
// payload made while an earlier one is still in use, not after a payload
// went, and not when threads make payloads of the same shape at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/channel_chat/payload_shape.h"
#include "internal/json/write.h"

namespace tv::app {
namespace {

std::string text(const json::Value& v) { return json::to_json(v).value_or("<unwritable>"); }

const PayloadShape<3>& shape() {
  static const PayloadShape<3> s({"b", "a", "c"});
  return s;
}

TEST(PayloadShape, PayloadsInUseTogetherKeepTheirOwnValues) {
  json::Value first = shape().make();
  shape().at(first, 0) = "b1";
  shape().at(first, 1) = json::Value::array({1, 2});
  {
    json::Value second = shape().make();
    EXPECT_EQ(text(second), R"({"a":null,"b":null,"c":null})");
    shape().at(second, 2) = "c2";
    EXPECT_EQ(text(second), R"({"a":null,"b":null,"c":"c2"})");
  }
  EXPECT_EQ(text(first), R"({"a":[1,2],"b":"b1","c":null})");
}

TEST(PayloadShape, APayloadStartsWithNoValuesOfTheOneBefore) {
  {
    json::Value p = shape().make();
    shape().at(p, 0) = "a value long enough to live outside the value";
    shape().at(p, 2) = json::Value::object({{"x", 1}});
  }
  const json::Value p = shape().make();
  EXPECT_EQ(text(p), R"({"a":null,"b":null,"c":null})");
}

TEST(PayloadShape, ThreadsMakingPayloadsAtOnceSeeOnlyTheirOwn) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        json::Value p = shape().make();
        const std::string mine = "thread " + std::to_string(t) + " round " + std::to_string(i) + " of many";
        shape().at(p, 0) = mine;
        shape().at(p, 1) = t;
        shape().at(p, 2) = i;
        const std::string want = R"({"a":)" + std::to_string(t) + R"(,"b":")" + mine + R"(","c":)" + std::to_string(i) + "}";
        if (text(p) != want) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace tv::app
