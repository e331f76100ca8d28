/*
 * Plays the two built-in sounds, the voice-control chord and the chat notification, as operations
 * bound on the local lane. Each play resolves its sound's path once per process through soundPath,
 * then hands the path, a label and a log tag to a spawned task. That task decodes the file, sets
 * the shared audio output up if it is not yet and queues the sound. The set-up state (ready flag,
 * rate of the set-up, time of the last failed try) is shared by all tasks under speakerMu_, so
 * plays wait on each other only while the output is being set up.
 */
#include "app/voice_sound/built_in_sounds.h"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "app/binding/typed_binding.h"
#include "app/voice_sound/built_in_sound_data.h"
#include "app/voice_sound/voice_sound_paths.h"
#include "configs/device_platform.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace fs = std::filesystem;

namespace {

// Binds each public play method to its operation name; addOperations registers this table.
constexpr BoundOperation<BuiltInSounds> kSoundOperations[] = {
    bind<&BuiltInSounds::PlayVoiceControlSound>("PlayVoiceControlSound"),
    bind<&BuiltInSounds::PlayChatNotificationSound>("PlayChatNotificationSound"),
};

// A set-up that failed is tried again no sooner than this after the last try.
constexpr Duration kSpeakerRetry = std::chrono::minutes(1);

// What a sound gets while the output waits for its next try: its failure was
// logged already, by the sound that tried.
const Error& speakerWaiting() {
  // One shared instance, so that a task can tell this error apart with err.is and skip its failure
  // line.
  static const Error err("audio output is not set up");
  return err;
}

// The argument trimmed, unless that leaves nothing or an absent value's
// printed form.
std::string labelOr(std::string_view source, std::string_view fallback) {
  // Example: " chat_test " gives "chat_test", while "null", "<nil>" or " \t " give the fallback,
  // such as "chat_notification".
  std::string label(text::trim(source));
  if (label.empty() || label == "<nil>" || label == "null") return std::string(fallback);
  return label;
}

}  // namespace

// Empty options are filled from the process; with the error_code overloads a failed lookup leaves
// the field empty instead of throwing.
BuiltInSounds::BuiltInSounds(const AreaServices& services, BuiltInSoundsOptions options)
    : Area(services),
      options_(std::move(options)),
      chord_{"Chord.wav", kChordSound, "voice_control", "voice-sound", {}, {}},
      chat_{"Chat_Notification.wav", kChatNotificationSound, "chat_notification", "chat-sound", {}, {}} {
  if (options_.workingDir.empty()) {
    std::error_code ec;
    options_.workingDir = fs::current_path(ec);
  }
  if (options_.executablePath.empty()) {
    std::error_code ec;
    options_.executablePath = fs::read_symlink("/proc/self/exe", ec).string();
  }
  if (options_.tempDir.empty()) {
    std::error_code ec;
    options_.tempDir = fs::temp_directory_path(ec);
  }
  // Used only when the caller gave no output; the tests pass a recording output here.
  if (!options_.output) options_.output = platform::pulse_audio_output("Tromvale");
}

void BuiltInSounds::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kSoundOperations, bindings, platform::kLocalLane);
}

const std::string& BuiltInSounds::soundPath(Sound& sound) {
  // Concurrent first callers block until the one running the lambda finishes; an empty result is
  // kept just as a found path is.
  std::call_once(sound.once, [&] {
    sound.path = resolveVoiceSoundPath(sound.file, sound.data,
                                       voiceSoundCandidates(sound.file, options_.executablePath), options_.workingDir,
                                       embeddedSoundBases(options_.folders, options_.tempDir));
  });
  return sound.path;
}

void BuiltInSounds::PlayVoiceControlSound(std::string_view source) {
  const std::string& path = soundPath(chord_);
  if (path.empty()) {
    text::log_printf("[voice-sound] skip source=%s reason=missing_chord_file", text::trim(source));
    return;
  }
  // The chord reports nothing to its caller: a missing file or a failed play is only logged.
  playResolvedSound(path, labelOr(source, chord_.defaultLabel), chord_.tag);
}

Error BuiltInSounds::PlayChatNotificationSound(std::string_view source) {
  const std::string& path = soundPath(chat_);
  if (path.empty()) {
    text::log_printf("[chat-sound] skip source=%s reason=missing_file", text::trim(source));
    return Error("chat notification sound path is unavailable");
  }
  playResolvedSound(path, labelOr(source, chat_.defaultLabel), chat_.tag);
  return Error();
}

void BuiltInSounds::playResolvedSound(std::string path, std::string label, std::string_view tag) {
  // Path and label are moved into the task, so the caller's temporaries may end before the play
  // starts.
  services().spawn("voice-sound", [this, path = std::move(path), label = std::move(label), tag](const Context&) {
    const auto start = std::chrono::steady_clock::now();
    if (Error err = playAudioFileForCurrentOS(path)) {
      // A sound skipped while the output waits for its retry stays silent; any other failure is
      // logged once here.
      if (err.is(speakerWaiting())) return;
      text::log_printf("[%s] play failed source=%s os=%s path=%s err=%v", tag, label, configs::kDeviceOS, path, err);
      return;
    }
    // Covers decoding, set-up and queueing only, since play returns once the sound is queued.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    text::log_printf("[%s] play ok source=%s os=%s path=%s elapsed_ms=%d", tag, label, configs::kDeviceOS, path,
                     elapsed.count());
  });
}

Error BuiltInSounds::playAudioFileForCurrentOS(const std::string& path) {
  platform::Sound sound;
  // Decoding runs first because the set-up needs the file's sample rate; a file that fails to
  // decode never touches the output.
  if (Error err = platform::decode_sound_file(path, &sound)) return err;
  if (Error err = initVoiceSpeaker(sound.sample_rate)) return err;
  return options_.output->play(std::move(sound));
}

Error BuiltInSounds::initVoiceSpeaker(int sampleRate) {
  std::lock_guard lock(speakerMu_);
  if (!speakerReady_) {
    const Duration now = services().clock.monotonic();
    // Example with the one-minute retry: a try fails at 0s, a sound at 30s gets speakerWaiting()
    // without connecting, and a sound at 60s tries again.
    if (lastTry_ && now - *lastTry_ < kSpeakerRetry) return speakerWaiting();
    if (Error err = options_.output->connect()) {
      // Only a failed try stamps lastTry_; once a try succeeds, speakerReady_ skips this whole
      // block.
      lastTry_ = now;
      return err;
    }
    speakerReady_ = true;
    // The rate is fixed by the first successful set-up; later sounds are only compared with it.
    activeRate_ = sampleRate;
    text::log_printf("[voice-sound] speaker init ok os=%s sample_rate=%d", configs::kDeviceOS, sampleRate);
  }
  // Each sound gets a stream at its own rate, which the server resamples:
  // a file of another rate keeps its speed and pitch.
  if (sampleRate != activeRate_) {
    // Example: a 48000 Hz file after a 44100 Hz set-up logs this line and still returns no error.
    text::log_printf("[voice-sound] sample_rate mismatch requested=%d active=%d path_reuse=true", sampleRate,
                     activeRate_);
  }
  return Error();
}

}  // namespace tv::app
