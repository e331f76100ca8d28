// The registry's rules as scripted scenarios on a fake clock: each step
// starts, cancels or releases a call, moves the clock, or checks a call's
// context and what the tables hold.
#include "app/browse/browse_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tv::app {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum Kind { kStart, kCancel, kAdvance, kRelease, kDone, kLive, kMarks, kActive } kind;
  int call = 0;  // which started call a step names
  std::string id;
  Duration by{};
  std::size_t count = 0;
};

Step start(int call, std::string id) { return {Step::kStart, call, std::move(id), {}, 0}; }
Step cancel(std::string id) { return {Step::kCancel, 0, std::move(id), {}, 0}; }
Step advance(Duration d) { return {Step::kAdvance, 0, {}, d, 0}; }
Step release(int call) { return {Step::kRelease, call, {}, {}, 0}; }
Step done(int call) { return {Step::kDone, call, {}, {}, 0}; }
Step live(int call) { return {Step::kLive, call, {}, {}, 0}; }
Step marks(std::size_t n) { return {Step::kMarks, 0, {}, {}, n}; }
Step active(std::size_t n) { return {Step::kActive, 0, {}, {}, n}; }

const std::string k128(128, 'x');
const std::string k129(129, 'x');

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

TEST(BrowseRequests, Scenarios) {
  const Scenario scenarios[] = {
      {"a cancellation before its call cancels the call at birth, once",
       {cancel("a"), marks(1), advance(59s), start(1, "a"), done(1), marks(0), active(1), release(1), active(0),
        start(2, "a"), live(2)}},
      {"a cancellation a minute before its call no longer counts, and is consumed",
       {cancel("a"), advance(60s), start(1, "a"), live(1), marks(0)}},
      {"a second call with the ID cancels the first; the first's release keeps the second",
       {start(1, "a"), start(2, "a"), done(1), live(2), release(1), active(1), cancel("a"), done(2), marks(0),
        release(2), active(0)}},
      {"cancelling a running call twice before its release is harmless",
       {start(1, "a"), cancel("a"), cancel("a"), done(1), marks(0), active(1), release(1), active(0), marks(0)}},
      {"an ID of 128 bytes takes part",
       {start(1, k128), cancel(k128), done(1)}},
      {"an ID of 129 bytes is an ordinary call nobody cancels",
       {start(1, k129), active(0), cancel(k129), marks(0), live(1), release(1), done(1)}},
      {"an empty ID does nothing", {cancel(""), marks(0), start(1, ""), active(0), live(1)}},
      {"a repeated early cancellation renews its mark",
       {cancel("a"), advance(50s), cancel("a"), marks(1), advance(50s), start(1, "a"), done(1)}},
      {"a release cancels its own context", {start(1, "a"), live(1), release(1), done(1), active(0)}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    FakeClock clock;
    BrowseRequestRegistry registry(clock);
    std::map<int, BrowseRequest> calls;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      SCOPED_TRACE(i);
      switch (step.kind) {
        case Step::kStart: {
          BrowseQuery q{{"_request_id", step.id}};
          calls[step.call] = registry.start(Context::background(), &q);
          break;
        }
        case Step::kCancel: registry.cancel(step.id); break;
        case Step::kAdvance: clock.advance(step.by); break;
        case Step::kRelease: calls[step.call].release(); break;
        case Step::kDone: EXPECT_TRUE(calls[step.call].context().done()); break;
        case Step::kLive: EXPECT_FALSE(calls[step.call].context().done()); break;
        case Step::kMarks: EXPECT_EQ(registry.markCount(), step.count); break;
        case Step::kActive: EXPECT_EQ(registry.activeCount(), step.count); break;
      }
    }
  }
}

TEST(BrowseRequests, MarksAreBoundedAndSweptWhenTheyAge) {
  FakeClock clock;
  BrowseRequestRegistry registry(clock);
  for (int i = 0; i < 256; ++i) registry.cancel("id" + std::to_string(i));
  EXPECT_EQ(registry.markCount(), 256u);
  registry.cancel("one-more");
  EXPECT_EQ(registry.markCount(), 256u);
  BrowseQuery q{{"_request_id", "one-more"}};
  EXPECT_FALSE(registry.start(Context::background(), &q).context().done()) << "the dropped mark counted";

  // Once the old marks are a minute old, the next cancellation sweeps them.
  clock.advance(60s);
  registry.cancel("late");
  EXPECT_EQ(registry.markCount(), 1u);
  BrowseQuery late{{"_request_id", "late"}};
  EXPECT_TRUE(registry.start(Context::background(), &late).context().done());
}

TEST(BrowseRequests, TheIDNeverGoesOnAndTheCallHasFifteenSeconds) {
  FakeClock clock;
  BrowseRequestRegistry registry(clock);
  const struct {
    BrowseQuery query;
    BrowseQuery sent;
  } cases[] = {
      {{{"_request_id", "r1"}, {"page", "2"}}, {{"page", "2"}}},
      {{{"_request_id", k129}, {"limit", "5"}}, {{"limit", "5"}}},
      {{{"_request_id", ""}}, {}},
      {{{"scope", "dm"}}, {{"scope", "dm"}}},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    BrowseRequest call = registry.start(Context::background(), &c.query);
    EXPECT_EQ(call.query(), c.sent);
    ASSERT_TRUE(call.context().deadline());
    EXPECT_GE(*call.context().deadline(), before + 15s);
    EXPECT_LE(*call.context().deadline(), std::chrono::steady_clock::now() + 15s);
  }
  BrowseRequest none = registry.start(Context::background(), nullptr);
  EXPECT_TRUE(none.query().empty());
  EXPECT_FALSE(none.context().done());
}

TEST(BrowseRequests, TheCallEndsWithTheProgramsContextAndItsHandle) {
  FakeClock clock;
  BrowseRequestRegistry registry(clock);
  auto [parent, quit] = with_cancel(Context::background());
  BrowseQuery q{{"_request_id", "a"}};
  BrowseRequest call = registry.start(parent, &q);
  quit();
  EXPECT_TRUE(call.context().done());

  Context kept;
  {
    BrowseRequest scoped = registry.start(Context::background(), &q);
    kept = scoped.context();
    BrowseRequest moved = std::move(scoped);
    EXPECT_FALSE(kept.done()) << "moving the handle released the call";
  }
  EXPECT_TRUE(kept.done());
  call.release();
  EXPECT_EQ(registry.activeCount(), 0u);
}

}  // namespace
}  // namespace tv::app
