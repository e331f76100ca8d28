/*
 * Test audio output that counts every connect and keeps each played sound in order under one
 * mutex, returning whatever error the test armed with fail_connect or fail_play; a failing play
 * records nothing.
 */
#include "platform/system/recording_audio_output.h"

#include <utility>

namespace tv::platform {

Error RecordingAudioOutput::connect() {
  std::lock_guard lock(mu_);
  // Counted even when connect_error_ is set, so a test also sees failed attempts.
  ++connects_;
  return connect_error_;
}

Error RecordingAudioOutput::play(Sound sound) {
  std::lock_guard lock(mu_);
  if (play_error_) return play_error_;
  played_.push_back(std::move(sound));
  return Error();
}

void RecordingAudioOutput::fail_connect(Error error) {
  std::lock_guard lock(mu_);
  connect_error_ = std::move(error);
}

void RecordingAudioOutput::fail_play(Error error) {
  std::lock_guard lock(mu_);
  play_error_ = std::move(error);
}

std::vector<Sound> RecordingAudioOutput::played() const {
  std::lock_guard lock(mu_);
  return played_;
}

int RecordingAudioOutput::connects() const {
  std::lock_guard lock(mu_);
  return connects_;
}

}  // namespace tv::platform
