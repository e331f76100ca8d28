#pragma once
// Built-in sounds: the voice-control chord the front end asks for when the
// user mutes the microphone or deafens, and the chat notification sound the
// notification engine plays through its rate-limited player. Each sound is
// looked up on disk first (a file of its name beside the program or under the
// working folder takes its place), else its built-in data is copied once into
// a private cache folder (voice_sound_paths.h).
//
// Kept for the life of the process once set: each sound's path (an empty one
// too: a sound file added later is not picked up), and the audio output once
// set up, with the sample rate of its set-up. A set-up that failed (a sound
// server that starts after the program, as on a desktop login) is tried
// again by the next sound at least a minute after the last try; each failed
// try is logged once, by the sound that made it, and the sounds in between
// are skipped without a line. A connection the sound server dropped later is
// made again by the output on the next play. Each play decodes and queues its
// file on a task of its own; the calling thread only resolves a cached path
// and starts it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "internal/core/clock.h"
#include "internal/core/error.h"
#include "platform/system/audio_output.h"
#include "platform/system/folders.h"

namespace tv::app {

struct BuiltInSoundsOptions {
  // Where sound files are looked for: the working folder and the running
  // program's path (empty: the process's own).
  std::filesystem::path workingDir{};
  std::string executablePath{};
  // Where the user's folders are found, and the temporary folder (empty:
  // the system's), for the built-in copies.
  platform::FolderEnvironment folders = platform::FolderEnvironment::process();
  std::filesystem::path tempDir{};
  // The audio output; the desktop's sound server when null.
  std::shared_ptr<platform::AudioOutput> output{};
};

class BuiltInSounds final : public Area {
 public:
  BuiltInSounds(const AreaServices& services, BuiltInSoundsOptions options);
  std::string_view name() const override { return "built_in_sounds"; }
  // The two sound operations, on the local lane.
  void addOperations(platform::Bindings& bindings) override;

  void PlayVoiceControlSound(std::string_view source);
  // "chat notification sound path is unavailable" when the sound has no
  // file, else none: the playback's own failure is only logged.
  Error PlayChatNotificationSound(std::string_view source);

 private:
  // One sound's fixed facts and its path, resolved once.
  struct Sound {
    std::string_view file;
    std::string_view data;
    std::string_view defaultLabel;
    std::string_view tag;
    std::once_flag once;
    std::string path;  // written once under `once`
  };

  // The sound's path, resolved by its first caller; later callers wait for
  // that and reuse it.
  const std::string& soundPath(Sound& sound);
  // Starts the task that plays `path` and logs the outcome.
  void playResolvedSound(std::string path, std::string label, std::string_view tag);
  // Decodes the file and queues it; returns once it is queued.
  Error playAudioFileForCurrentOS(const std::string& path);
  // Sets the output up unless it is; speakerWaiting() while the last failed
  // try is less than a minute old.
  Error initVoiceSpeaker(int sampleRate);

  BuiltInSoundsOptions options_;
  Sound chord_;
  Sound chat_;
  // One set-up at a time: a sound that comes during a try waits for it.
  std::mutex speakerMu_;
  bool speakerReady_ = false;          // speakerMu_
  int activeRate_ = 0;                 // speakerMu_: the rate of the set-up that held
  std::optional<Duration> lastTry_;    // speakerMu_: monotonic time of the last failed try
};

}  // namespace tv::app
