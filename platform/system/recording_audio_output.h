#pragma once
// An audio output for tests: records every sound it is given instead of
// playing it, and fails when told to.
#include <mutex>
#include <vector>

#include "platform/system/audio_output.h"

namespace tv::platform {

class RecordingAudioOutput final : public AudioOutput {
 public:
  Error connect() override;
  Error play(Sound sound) override;

  // Test controls: every later connect (or play) fails with the error
  // (empty: stop failing).
  void fail_connect(Error error);
  void fail_play(Error error);

  std::vector<Sound> played() const;
  int connects() const;

 private:
  mutable std::mutex mu_;
  Error connect_error_;
  Error play_error_;
  int connects_ = 0;
  std::vector<Sound> played_;
};

}  // namespace tv::platform
