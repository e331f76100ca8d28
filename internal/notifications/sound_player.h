#pragma once
// The chat sound, at most once per key (one message) within a window.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/error.h"
#include "internal/notifications/records.h"

namespace tv::notifications {

class RateLimitedSoundPlayer final : public SoundPlayer {
 public:
  // `play` starts the sound for a label and must return quickly: it runs
  // under the player's lock.
  RateLimitedSoundPlayer(Clock& clock, Duration window, std::function<Error(std::string_view label)> play);

  // "unavailable" without a play function; "missing_key" when both the key
  // and the label are blank; "rate_limited" when the key played less than a
  // window ago (its time is kept); "play_failed" when the play function
  // fails (nothing recorded); else "played".
  SoundPlaybackResult Play(std::string_view key, std::string_view label) override;

 private:
  Clock& clock_;
  const Duration window_;
  const std::function<Error(std::string_view)> play_;
  std::mutex mu_;
  std::map<std::string, Duration, std::less<>> lastPlayedAt_;  // mu_; monotonic readings
};

}  // namespace tv::notifications
