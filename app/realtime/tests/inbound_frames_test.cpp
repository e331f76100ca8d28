// The realtime area's inbound table: the socket's own rules first, then the
// areas' rules in the areas' order; a frame no rule takes reaches nobody and
// leaves the received line.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/realtime/inbound_frames.h"
#include "app/shared/area.h"
#include "app/tests/recording_desktop.h"
#include "internal/core/clock.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

// An area whose one rule takes the given (lower-case) types, records what it
// saw into a shared journal and ends or lets the frame go on.
class Probe final : public Area {
 public:
  Probe(const AreaServices& services, std::string name, std::initializer_list<std::string_view> types,
        FrameOutcome outcome, std::vector<std::string>& journal)
      : Area(services), name_(std::move(name)), types_(types), outcome_(outcome), journal_(journal) {}
  std::string_view name() const override { return name_; }
  void addFrameRules(FrameRoutes& routes) override {
    routes.add(
        [this](const InboundFrame& f) {
          for (std::string_view t : types_) {
            if (t == f.lower) return true;
          }
          return false;
        },
        [this](InboundFrame& f) {
          journal_.push_back(name_ + " " + std::string(f.lower));
          return outcome_;
        });
  }

 private:
  std::string name_;
  std::vector<std::string_view> types_;
  FrameOutcome outcome_;
  std::vector<std::string>& journal_;
};

struct Table {
  testing::RecordingDesktop desktop;
  Emitter emitter;
  AreaServices services{emitter, real_clock(), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  std::vector<std::string> journal;
  Areas areas;
  std::string attempt = "1";
  WSConnectionPtr conn;  // none: a "ping" is answered nowhere
  bool seen = false;

  Table() {
    emitter.attach(&desktop);
    // Each claims "ping" and "offer" too: the socket's own rules come first.
    areas.add<Probe>(services, "channels", std::initializer_list<std::string_view>{"shared", "ping", "offer"},
                     FrameOutcome::kGoOn, journal);
    areas.add<Probe>(services, "presence", std::initializer_list<std::string_view>{"shared", "mine"},
                     FrameOutcome::kDone, journal);
    areas.add<Probe>(services, "contacts", std::initializer_list<std::string_view>{"shared", "ping"},
                     FrameOutcome::kDone, journal);
  }
  void route(const InboundFrames& table, std::string_view text) {
    table.route(OnlineWSFrame{text, false, attempt, conn, seen});
  }
};

TEST(InboundFrames, TheSocketsRulesComeFirstThenTheAreasInTheirOrder) {
  Table t;
  InboundFrames table(t.emitter, real_clock(), t.areas);
  EXPECT_EQ(table.size(), 4u + 3u);
  text::LogCapture log;

  struct Case {
    const char* frame;
    std::vector<std::string> journal;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // The first area lets it go on, the second ends it: the third never sees it.
      {R"({"type":"SHARED"})", {"channels shared", "presence shared"}, {}},
      {R"({"type":"mine"})", {"presence mine"}, {}},
      // Taken by the socket's own rules before any area.
      {R"({"type":"ping"})", {}, {}},
      {R"({"type":"offer","sdp":"x"})", {}, {R"(dm_call_event {"sdp":"x","type":"offer"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    t.journal.clear();
    t.desktop.clear();
    t.route(table, c.frame);
    EXPECT_EQ(t.journal, c.journal);
    EXPECT_EQ(t.desktop.lines(), c.events);
  }
}

TEST(InboundFrames, AFrameOfAnUnknownTypeReachesNobodyAndIsLogged) {
  Table t;
  InboundFrames table(t.emitter, real_clock(), t.areas);
  text::LogCapture log;
  t.route(table, R"({"type":"Mystery_Type","status":3})");
  EXPECT_TRUE(t.journal.empty());
  EXPECT_TRUE(t.desktop.lines().empty());
  EXPECT_TRUE(log.contains("ws_message_received type=mystery_type status=3")) << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace tv::app
