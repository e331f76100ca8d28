#pragma once
// The computer's audio output: decoded sounds queued on the desktop's sound
// server, each as a stream of its own at its own rate, the server resampling
// and mixing them. Decoding reads WAV and MP3 files.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace tv::platform {

// A decoded sound: interleaved 32-bit floating-point frames.
struct Sound {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;  // frames times channels

  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Decodes a whole sound file. The name's extension (compared in lower case)
// decides what the file must hold: ".wav" a WAV file, ".mp3" an MP3 stream;
// a file of any other extension is read as MP3 and otherwise refused with
// "unsupported audio extension: <ext>".
Error decode_sound_file(const std::filesystem::path& path, Sound* out);

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Connects to the sound server (nothing when connected).
  virtual Error connect() = 0;
  // Queues the sound and returns without waiting for it to play out; a
  // connection the server dropped since is made again first.
  virtual Error play(Sound sound) = 0;
};

// The desktop's PulseAudio server (or PipeWire's PulseAudio service), found
// the usual way (PULSE_SERVER, else the user's runtime folder); never starts
// a server. Nothing is connected before the first connect or play.
std::shared_ptr<AudioOutput> pulse_audio_output(std::string application_name);

}  // namespace tv::platform
