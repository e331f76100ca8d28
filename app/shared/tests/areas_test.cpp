// The areas of App keep one order: the order their inbound-frame rules are
// tried and the order the session teardown resets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/realtime/frame_routes.h"
#include "app/shared/area.h"
#include "internal/core/clock.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

// Records what the list asks of it, by name, into one shared journal.
class Probe final : public Area {
 public:
  Probe(const AreaServices& services, std::string name, std::vector<std::string>& journal)
      : Area(services), name_(std::move(name)), journal_(journal) {}
  std::string_view name() const override { return name_; }
  void addFrameRules(FrameRoutes& routes) override {
    routes.add([](const InboundFrame&) { return true; }, [this](InboundFrame&) {
      journal_.push_back("frame " + name_);
      return FrameOutcome::kGoOn;
    });
  }
  void resetSession() override { journal_.push_back("reset " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

TEST(Areas, RulesAndResetsFollowTheOrderTheAreasWereMade) {
  Emitter emitter;
  AreaServices services{emitter, real_clock(), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  std::vector<std::string> journal;
  Areas areas;
  for (const char* name : {"voice", "presence", "window"}) areas.add<Probe>(services, name, journal);
  EXPECT_EQ(areas.names(), (std::vector<std::string_view>{"voice", "presence", "window"}));

  areas.resetSession();
  areas.resetSession();  // a teardown may run twice
  FrameRoutes routes;
  areas.addFrameRules(routes);
  std::string attempt = "1";
  WSConnectionPtr conn;
  bool seen = false;
  text::LogCapture log;
  routes.route(OnlineWSFrame{R"({"type":"anything"})", false, attempt, conn, seen});

  EXPECT_EQ(journal, (std::vector<std::string>{"reset voice", "reset presence", "reset window", "reset voice",
                                               "reset presence", "reset window", "frame voice", "frame presence",
                                               "frame window"}));
}

}  // namespace
}  // namespace tv::app
