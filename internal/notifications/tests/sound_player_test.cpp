/*
 * Drives RateLimitedSoundPlayer through a table of steps on a fake clock. Each call's reason and
 * played flag are checked, and at the end the test checks which labels reached the play callback.
 */
#include "internal/notifications/sound_player.h"

#include <gtest/gtest.h>

namespace tv::notifications {
namespace {

using namespace std::chrono_literals;

TEST(RateLimitedSoundPlayer, PlaysEachKeyOncePerWindow) {
  FakeClock clock;
  std::vector<std::string> played;
  Error failNext;
  // The callback fails only once when failNext is set: std::exchange returns the error and clears
  // it, so the retry in the next step succeeds.
  RateLimitedSoundPlayer p(clock, 1500ms, [&](std::string_view label) {
    if (failNext) return std::exchange(failNext, Error());
    played.emplace_back(label);
    return Error();
  });
  struct Step {
    Duration after;
    const char* key;
    const char* label;
    bool fail;
    const char* want;
  };
  const Step steps[] = {
      {0ms, " m1 ", "dm:m1", false, "played"},
      {1000ms, "m1", "channel:m1", false, "rate_limited"},
      {0ms, "m2", "dm:m2", false, "played"},  // per key: another message sounds
      {400ms, "m1", "dm:m1", false, "rate_limited"},  // 1.4 s: its time was not refreshed
      {100ms, "m1", "dm:m1", false, "played"},
      {0ms, " ", " dm:x ", false, "played"},  // the label stands in for a blank key
      {0ms, "", "dm:x", false, "rate_limited"},
      {0ms, "", " ", false, "missing_key"},
      {0ms, "m3", "dm:m3", true, "play_failed"},
      {0ms, "m3", "dm:m3", false, "played"},  // a failure records nothing
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.key) + "|" + s.label);
    // Each step's delay adds to the clock, so times are cumulative. m1 plays at 0 ms, is refused
    // at 1000 and 1400 ms, and plays again at 1500 ms, exactly one window after it first played.
    clock.advance(s.after);
    if (s.fail) failNext = Error("no audio device");
    SoundPlaybackResult r = p.Play(s.key, s.label);
    EXPECT_EQ(r.Reason, s.want);
    EXPECT_EQ(r.Played, std::string(s.want) == "played");
  }
  EXPECT_EQ(played, (std::vector<std::string>{"dm:m1", "dm:m2", "dm:m1", " dm:x ", "dm:m3"}));

  // With no callback, every call reports unavailable.
  RateLimitedSoundPlayer silent(clock, 1500ms, nullptr);
  EXPECT_EQ(silent.Play("k", "l").Reason, "unavailable");
}

}  // namespace
}  // namespace tv::notifications
