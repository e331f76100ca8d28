/*
 * Plays the sound for a key unless the same key played less than a window ago. A map of monotonic
 * play times per key, guarded by a mutex, is pruned on each call.
 */
#include "internal/notifications/sound_player.h"

#include <utility>

#include "internal/text/text.h"

namespace tv::notifications {

RateLimitedSoundPlayer::RateLimitedSoundPlayer(Clock& clock, Duration window,
                                               std::function<Error(std::string_view label)> play)
    : clock_(clock), window_(window), play_(std::move(play)) {}

SoundPlaybackResult RateLimitedSoundPlayer::Play(std::string_view keyIn, std::string_view label) {
  if (!play_) return {false, "unavailable"};
  // The trimmed key is used; when it is blank, the trimmed label stands in as the key.
  std::string key(text::trim(keyIn));
  if (key.empty()) key = text::trim(label);
  if (key.empty()) return {false, "missing_key"};
  const Duration now = clock_.monotonic();
  std::lock_guard lock(mu_);
  // Entries older than four windows are dropped before the lookup. Because this is wider than the
  // window itself, a key that is still rate limited is never forgotten. With a 2 s window, an
  // entry 5 s old stays in the map but no longer blocks.
  std::erase_if(lastPlayedAt_, [&](const auto& e) { return now - e.second > 4 * window_; });
  if (auto it = lastPlayedAt_.find(key); it != lastPlayedAt_.end() && now - it->second < window_) {
    return {false, "rate_limited"};
  }
  // An Error that tests true counts as a failure. The play time is recorded only after a
  // successful play, so a failed play can be retried at once.
  if (play_(label)) return {false, "play_failed"};
  lastPlayedAt_[key] = now;
  return {true, "played"};
}

}  // namespace tv::notifications
