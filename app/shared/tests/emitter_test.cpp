#include "app/shared/emitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/event_emission.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "platform/headless/event_sink_desktop.h"
#include "tests/support/json_expect.h"

namespace tv::app {
namespace {

using tv::testing::parsed;

struct Delivered {
  std::string name;
  std::optional<std::string> payload;
};

// A payload larger than the buffer an emitting thread keeps between events.
std::string largePayload() {
  std::string text = R"({"user_id":7,"notes":[)";
  for (int i = 0; i < 9000; ++i) text += (i > 0 ? R"(,"note )" : R"("note )") + std::to_string(i) + '"';
  return text + "]}";
}

// The emitter lends each payload from a buffer it reuses: in one sequence
// of events of every size, in both forms, each delivered text is the one
// its form gives for its payload alone (the front end's rewrite, or the
// payload's own JSON text), dropped events included.
TEST(Emitter, DeliversEachPayloadAsItsFormWritesIt) {
  const std::vector<json::Value> payloads = {
      parsed(R"({"user_id":12,"text":"a longer text first, so that later ones are written over it"})"),
      parsed(R"({"user_id":1})"),
      parsed(R"({"user_id":6,"user_id_str":"5"})"),  // dropped
      parsed(largePayload()),
      parsed(R"({"sender_id":3})"),
      // Raw JSON inside: written by the round trip.
      json::Value::object({{"user_id", json::Value::raw(R"("4")")}, {"list", json::Value::raw("[1, 2]")}}),
      parsed(R"([{"owner_id":8,"owner_type":"user"}])"),
      parsed(R"("<b>")"),
      parsed(largePayload()),
      parsed(R"(null)"),
      // Nothing can write it: lost in both forms.
      json::Value::object({{"amount", json::Value(std::nan(""))}}),
  };
  std::vector<Delivered> delivered;
  platform::EventSinkDesktop desktop([&](std::string_view name, std::optional<std::string_view> payload) {
    delivered.push_back({std::string(name), payload ? std::optional<std::string>(*payload) : std::nullopt});
  });
  Emitter emitter;
  emitter.attach(&desktop);
  text::LogCapture log;
  std::vector<Delivered> want;
  std::vector<std::string> wantLog;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::string name = "event_" + std::to_string(i);
    const json::Value& payload = payloads[i];
    emitter.emit(name, payload);
    const json::Value one[] = {payload};
    FrontendPayload reference = frontendPayload(one);
    if (reference.err) {
      wantLog.push_back("[identity] dropped invalid event name=" + name);
    } else {
      want.push_back({name, reference.json});
    }
    emitter.emit(name + "_raw", payload, EventForm::kRaw);
    if (std::optional<std::string> raw = json::to_json(payload)) want.push_back({name + "_raw", raw});
  }
  ASSERT_EQ(delivered.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(delivered[i].name, want[i].name);
    EXPECT_EQ(delivered[i].payload, want[i].payload) << want[i].name;
  }
  EXPECT_EQ(log.lines(), wantLog);
}

// A sink may emit again while it holds a lent payload: the payload it holds
// stays as it was lent until it returns.
TEST(Emitter, APayloadLentToASinkOutlivesAnEventTheSinkEmits) {
  Emitter emitter;
  std::vector<Delivered> delivered;
  platform::EventSinkDesktop desktop([&](std::string_view name, std::optional<std::string_view> payload) {
    if (name == "outer") {
      emitter.emit("inner", parsed(R"({"user_id":2,"text":"inner text, longer than the outer one"})"));
    }
    delivered.push_back({std::string(name), payload ? std::optional<std::string>(*payload) : std::nullopt});
  });
  emitter.attach(&desktop);
  emitter.emit("outer", parsed(R"({"user_id":1})"));
  emitter.emit("after", parsed(R"({"user_id":3})"));
  emitter.emit("bare");
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].name, "inner");
  EXPECT_EQ(delivered[0].payload, R"({"text":"inner text, longer than the outer one","user_id":"2"})");
  EXPECT_EQ(delivered[1].name, "outer");
  EXPECT_EQ(delivered[1].payload, R"({"user_id":"1"})");
  EXPECT_EQ(delivered[2].payload, R"({"user_id":"3"})");
  EXPECT_EQ(delivered[3].name, "bare");
  EXPECT_EQ(delivered[3].payload, std::nullopt);
}

}  // namespace
}  // namespace tv::app
