// The built-in sounds through App's area, played into the recording audio
// output: where each sound's file is found or its built-in copy written,
// how files decode, the labels and skip lines, the one-time resolution and
// output set-up.
#include "app/voice_sound/built_in_sounds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/tests/quiet_sounds.h"
#include "app/tests/test_app_options.h"
#include "app/voice_sound/built_in_sound_data.h"
#include "app/voice_sound/tests/sound_files.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::QuietSounds;
using testing::readFile;
using testing::SoundKind;
using testing::writeFile;
using testing::writeTone;

// Upper bound for waiting on the log lines that asynchronous play tasks write; a wait ends as soon
// as its line appears.
constexpr auto kWait = 30s;

// App with its built-in sounds over `sounds`, the options adjusted first.
struct SoundsApp {
  // `adjust` runs after the QuietSounds options are copied in, so it can change them or replace
  // them entirely.
  explicit SoundsApp(QuietSounds& sounds, const std::function<void(BuiltInSoundsOptions&)>& adjust = {}) {
    App::Options o = memoryStoreOptions();
    o.sounds = sounds.options();
    if (adjust) adjust(o.sounds);
    app = App::NewApp(std::move(o));
  }
  // Shut down here, while the QuietSounds it was built over still exists, since each SoundsApp is
  // declared after its QuietSounds.
  ~SoundsApp() { app->shutdown(); }
  BuiltInSounds& sounds() { return app->builtInSounds(); }
  std::unique_ptr<App> app;
};

// Counts matching lines, not occurrences: a line holding the needle twice counts once.
int countLines(const text::LogCapture& log, std::string_view needle) {
  int n = 0;
  for (const std::string& line : log.lines()) n += line.find(needle) != std::string::npos;
  return n;
}

// A decode failure adds a test failure and returns the frame count of an empty sound.
std::size_t framesOf(const fs::path& file) {
  platform::Sound s;
  EXPECT_FALSE(platform::decode_sound_file(file, &s)) << file;
  return s.frames();
}

// Each case gets a fresh root, runs its setup and one play, and waits for "play ok" or "play
// failed". It then checks the logged path, the frames played and the case's own check.
TEST(BuiltInSounds, WhereEachSoundIsFoundAndHowItDecodes) {
  enum class Which { kChord, kChat };
  struct Case {
    std::string name;
    Which which;
    std::function<void(const fs::path& root)> setup;
    std::string wantPath;       // under the root; "" when the play fails
    long wantFrames;            // -1: the built-in sound's
    std::string wantLog;        // a line that must be logged
    std::function<void(const fs::path& root)> check{};
    bool needsRoot = false;
  };
  // The built-in bytes as strings, for size and content comparisons in the cases.
  const std::string chord(kChordSound);
  const std::string chat(kChatNotificationSound);
  // Lookup order across the cases: the working folder's sound/ and frontend/public/sound/, the
  // program folder's sound/ and its parent's sound/, and then the built-in copy under cache,
  // home/.cache or tmp.
  const std::vector<Case> cases = {
      {"the working folder's sound folder", Which::kChord,
       [](const fs::path& r) { writeTone(r / "work/sound/Chord.wav", 44100, 1000); }, "work/sound/Chord.wav", 1000,
       "[voice-sound] resolved path=", [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "cache")); }},
      {"the working folder's front-end sounds", Which::kChat,
       [](const fs::path& r) { writeTone(r / "work/frontend/public/sound/Chat_Notification.wav", 44100, 800); },
       "work/frontend/public/sound/Chat_Notification.wav", 800, "[voice-sound] resolved path="},
      {"the program's folder", Which::kChord,
       [](const fs::path& r) { writeTone(r / "bin/sound/Chord.wav", 44100, 1200); }, "bin/sound/Chord.wav", 1200,
       "[voice-sound] resolved path="},
      {"beside the program's folder", Which::kChord,
       [](const fs::path& r) {
         // bin must exist for the parent-relative candidate to resolve; the expected path keeps
         // the form "bin/../sound" exactly as it is logged.
         fs::create_directories(r / "bin");
         writeTone(r / "sound/Chord.wav", 44100, 1300);
       },
       "bin/../sound/Chord.wav", 1300,
       "[voice-sound] resolved path="},
      {"a folder of the name is no file", Which::kChord,
       [](const fs::path& r) { fs::create_directories(r / "work/sound/Chord.wav"); }, "cache/Tromvale/sound/Chord.wav",
       -1, "[voice-sound] resolved embedded path="},
      {"the built-in copy in the cache folder", Which::kChat, [](const fs::path&) {},
       "cache/Tromvale/sound/Chat_Notification.wav", -1,
       "bytes=" + std::to_string(chat.size()),
       [chat](const fs::path& r) {
         EXPECT_EQ(readFile(r / "cache/Tromvale/sound/Chat_Notification.wav"), chat);
         struct stat st {};
         ASSERT_EQ(::stat((r / "cache/Tromvale").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0700u);
       }},
      {"a copy of the built-in size is reused unread", Which::kChord,
       [chord](const fs::path& r) {
         std::string same = chord;
         // Reuse is judged by size alone, and the check below proves the file was not rewritten:
         // it still differs from the built-in bytes.
         same.replace(same.size() - 400, 400, 400, '\0');  // the end falls silent; the size stays
         writeFile(r / "cache/Tromvale/sound/Chord.wav", same);
       },
       "cache/Tromvale/sound/Chord.wav", -1, "[voice-sound] resolved embedded path=",
       [chord](const fs::path& r) { EXPECT_NE(readFile(r / "cache/Tromvale/sound/Chord.wav"), chord); }},
      {"a copy of another size is rewritten", Which::kChord,
       [](const fs::path& r) { writeFile(r / "cache/Tromvale/sound/Chord.wav", "RIFF"); },
       "cache/Tromvale/sound/Chord.wav", -1, "[voice-sound] resolved embedded path=",
       [chord](const fs::path& r) { EXPECT_EQ(readFile(r / "cache/Tromvale/sound/Chord.wav"), chord); }},
      {"a planted link is replaced and its target left alone", Which::kChord,
       [chord](const fs::path& r) {
         // The link's target already holds the built-in bytes, so its unchanged content shows that
         // the link was replaced and not written through.
         writeFile(r / "elsewhere.wav", chord);
         fs::create_directories(r / "cache/Tromvale/sound");
         fs::create_symlink(r / "elsewhere.wav", r / "cache/Tromvale/sound/Chord.wav");
       },
       "cache/Tromvale/sound/Chord.wav", -1, "[voice-sound] resolved embedded path=",
       [chord](const fs::path& r) {
         EXPECT_FALSE(fs::is_symlink(r / "cache/Tromvale/sound/Chord.wav"));
         EXPECT_EQ(readFile(r / "elsewhere.wav"), chord);
       }},
      {"the cache folder unusable: the home folder's cache", Which::kChat,
       [](const fs::path& r) { writeFile(r / "cache", "a file"); }, "home/.cache/Tromvale/sound/Chat_Notification.wav",
       -1, "[voice-sound] resolved embedded path="},
      {"cache and home unusable: the temporary folder", Which::kChat,
       [](const fs::path& r) {
         // Files standing where folders are expected make those bases unusable, which forces the
         // next one.
         writeFile(r / "cache", "a file");
         writeFile(r / "home", "a file");
       },
       "tmp/Tromvale/sound/Chat_Notification.wav", -1, "[voice-sound] resolved embedded path="},
      {"another user's folder is never used", Which::kChat,
       [](const fs::path& r) {
         fs::create_directories(r / "cache/Tromvale/sound");
         // Handing the folder to another owner needs root; the home cache is then used and nothing
         // is written into the foreign folder.
         ASSERT_EQ(::chown((r / "cache/Tromvale").c_str(), 65534, 65534), 0);
       },
       "home/.cache/Tromvale/sound/Chat_Notification.wav", -1, "[voice-sound] resolved embedded path=",
       [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "cache/Tromvale/sound/Chat_Notification.wav")); }, true},
      {"a truncated file fails in its task", Which::kChord,
       [](const fs::path& r) {
         // The truncated file exists, so the path resolves; decoding fails only inside the task,
         // and nothing reaches the output.
         writeTone(r / "full.wav", 44100, 1000);
         writeFile(r / "work/sound/Chord.wav", readFile(r / "full.wav").substr(0, 30));
       },
       "", 0, "[voice-sound] play failed source=voice_control os=linux path="},
      {"an MP3 named .wav is refused", Which::kChat,
       [](const fs::path& r) {
         // Decoding follows the extension, so MP3 data under a .wav name goes to the WAV decoder,
         // which refuses it.
         writeTone(r / "work/sound/x.mp3", 44100, 44100, 1, SoundKind::kMp3);
         fs::rename(r / "work/sound/x.mp3", r / "work/sound/Chat_Notification.wav");
       },
       "", 0, "err=decode wav: not a WAV file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need root are reported and skipped instead of failing.
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root (a folder of another user): %s\n", c.name.c_str());
      continue;
    }
    // A new QuietSounds and app per case, because each path is resolved once per area and the
    // output is set up once.
    QuietSounds sounds;
    c.setup(sounds.root);
    SoundsApp a(sounds);
    text::LogCapture log;
    if (c.which == Which::kChord) {
      // " " trims to nothing, so the label falls back to "voice_control", the source expected in
      // the truncated case's line.
      a.sounds().PlayVoiceControlSound(" ");
    } else {
      // Returns no error even when the play later fails: playback failures are only logged.
      EXPECT_FALSE(a.sounds().PlayChatNotificationSound(""));
    }
    // "play ok" or "play failed" is the task's last line, so the output's record is complete after
    // this wait.
    ASSERT_TRUE(log.wait_for(c.wantPath.empty() ? "play failed" : "play ok", kWait));
    EXPECT_TRUE(log.contains(c.wantLog));
    const std::vector<platform::Sound> played = sounds.output->played();
    if (c.wantPath.empty()) {
      EXPECT_TRUE(played.empty());
    } else {
      const fs::path path = sounds.root / c.wantPath;
      EXPECT_TRUE(log.contains("path=" + path.string())) << path;
      ASSERT_EQ(played.size(), 1u);
      // Cases marked -1 compare against the frames decoded from the resolved file itself.
      const std::size_t want = c.wantFrames >= 0 ? static_cast<std::size_t>(c.wantFrames) : framesOf(path);
      EXPECT_EQ(played[0].frames(), want);
    }
    if (c.check) c.check(sounds.root);
  }
}

TEST(BuiltInSounds, DecodingFollowsTheExtension) {
  QuietSounds dir;
  const fs::path r = dir.root;
  // Stereo, 48000 Hz, 4800 frames; the final check confirms that frames() counts frames, not
  // samples (4800, not 9600).
  ASSERT_TRUE(writeTone(r / "tone.wav", 48000, 4800, 2));
  ASSERT_TRUE(writeTone(r / "tone.mp3", 44100, 44100, 1, SoundKind::kMp3));
  fs::copy_file(r / "tone.mp3", r / "tone.MP3");
  fs::copy_file(r / "tone.mp3", r / "tone.ogg");
  fs::copy_file(r / "tone.wav", r / "wav.mp3");
  fs::copy_file(r / "tone.wav", r / "wav.ogg");
  fs::copy_file(r / "tone.wav", r / "noextension");
  // A folder named like a WAV file must fail as "not a regular file", not as a decode error.
  fs::create_directories(r / "folder.wav");
  struct Case {
    std::string file;
    std::string wantErr;  // "" decodes
    int rate = 0, channels = 0;
  };
  // A .ogg file is tried as MP3; when that fails, the error reported is the unsupported extension,
  // not the MP3 decoder's.
  const std::vector<Case> cases = {
      {"tone.wav", "", 48000, 2},
      {"tone.mp3", "", 44100, 1},
      {"tone.MP3", "", 44100, 1},
      {"tone.ogg", "", 44100, 1},  // another extension is tried as MP3
      {"wav.mp3", "decode mp3: not an MP3 stream"},
      {"wav.ogg", "unsupported audio extension: .ogg"},
      {"noextension", "unsupported audio extension: "},
      {"folder.wav", "not a regular file"},
      {"missing.wav", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    platform::Sound s;
    const Error err = platform::decode_sound_file(r / c.file, &s);
    if (c.wantErr.empty()) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(s.sample_rate, c.rate);
      EXPECT_EQ(s.channels, c.channels);
      EXPECT_GT(s.frames(), 0u);
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.message().find(c.wantErr), std::string::npos) << err.message();
    }
  }
  platform::Sound s;
  ASSERT_FALSE(platform::decode_sound_file(r / "tone.wav", &s));
  EXPECT_EQ(s.frames(), 4800u);
}

TEST(BuiltInSounds, LabelsAndSkipLines) {
  {
    QuietSounds sounds;
    SoundsApp a(sounds);
    text::LogCapture log;
    // Three of these sources fall back to "chat_notification"; " chat_test " is trimmed and kept.
    for (std::string_view source : {"null", "<nil>", " \t ", " chat_test "}) EXPECT_FALSE(a.sounds().PlayChatNotificationSound(source));
    a.sounds().PlayVoiceControlSound("voice_control_mute");
    ASSERT_TRUE(log.wait_for("source=voice_control_mute", kWait));
    // Polls for at most 600 × 50 ms = 30 s, until four chat lines are in; the chord's line was
    // awaited first.
    for (int i = 0; i < 600 && countLines(log, "[chat-sound] play ok") < 4; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countLines(log, "[chat-sound] play ok source=chat_notification os=linux"), 3);
    EXPECT_EQ(countLines(log, "[chat-sound] play ok source=chat_test os=linux"), 1);
  }
  // No file anywhere and no copy possible: each play logs its skip line
  // with the argument trimmed, and the first resolution stays.
  QuietSounds sounds;
  SoundsApp a(sounds, [&](BuiltInSoundsOptions& o) { o = sounds.options(false); });
  text::LogCapture log;
  // The source is trimmed before the skip line, so "  null " logs as "null", unlike the labels,
  // where "null" falls back.
  const Error err = a.sounds().PlayChatNotificationSound("  null ");
  EXPECT_EQ(err.message(), "chat notification sound path is unavailable");
  EXPECT_TRUE(log.contains("[chat-sound] skip source=null reason=missing_file"));
  EXPECT_TRUE(log.contains("[voice-sound] embedded fallback failed file=Chat_Notification.wav err="));
  // The resolve-failed line lists the candidates: the two working-folder ones relative, then the
  // program folder's as an absolute path.
  EXPECT_TRUE(log.contains("[voice-sound] resolve failed file=Chat_Notification.wav candidates=[sound/Chat_Notification.wav "
                           "frontend/public/sound/Chat_Notification.wav " +
                           (sounds.root / "bin/sound/Chat_Notification.wav").string()));
  // With the source trimmed to nothing, the chord's skip line shows an empty source.
  a.sounds().PlayVoiceControlSound(" ");
  EXPECT_TRUE(log.contains("[voice-sound] skip source= reason=missing_chord_file"));

  // A file added after the first resolution is not picked up: the path stays empty, and the single
  // resolve-failed line shows that no second lookup ran.
  writeTone(sounds.root / "work/sound/Chat_Notification.wav", 44100, 100);
  EXPECT_EQ(a.sounds().PlayChatNotificationSound("again").message(), "chat notification sound path is unavailable");
  EXPECT_EQ(countLines(log, "resolve failed file=Chat_Notification.wav"), 1);
  EXPECT_TRUE(sounds.output->played().empty());
}

// The area on its own, each sound played on the caller's thread, on a fake
// clock: the steps of a sound server that is not there at first.
TEST(BuiltInSounds, AnOutputThatFailedIsTriedAgainByTheNextSoundAfterAMinute) {
  QuietSounds sounds;
  FakeClock clock;
  Emitter emitter;
  // Runs each task on the caller's thread and reports it as started, so every play's effects are
  // visible when the call returns.
  auto runHere = [](std::string, std::function<void(const Context&)> fn) {
    fn(Context());
    return true;
  };
  const AreaServices services{emitter, clock, {}, {}, {}, {}, runHere, {}, {}, {}, {}, {}, {}};
  BuiltInSounds area(services, sounds.options());
  text::LogCapture log;
  struct Step {
    const char* name;
    Duration after;     // since the step before
    bool serverThere;
    int connects;       // tries so far
    int failureLines;   // failed plays logged so far
    std::size_t played;
  };
  // Time line: a failed try at 0s; 30s no try; 60s a second failed try; 119s still within a minute
  // of that try; 120s a third try holds and plays; then plays without connecting.
  const Step steps[] = {
      {"the first sound tries and fails", 0s, false, 1, 1, 0},
      {"a sound within the minute does not try, and logs nothing", 30s, true, 1, 1, 0},
      {"a minute after the try it tries again", 30s, false, 2, 2, 0},
      {"the wait counts from the last try", 59s, true, 2, 2, 0},
      {"the server came: the next try holds", 1s, true, 3, 2, 1},
      {"then every sound plays", 0s, true, 3, 2, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance(step.after);
    // The connect result is set for every step but matters only on the steps that try.
    sounds.output->fail_connect(step.serverThere ? Error() : Error("no sound server"));
    EXPECT_FALSE(area.PlayChatNotificationSound("chat"));
    EXPECT_EQ(sounds.output->connects(), step.connects);
    EXPECT_EQ(countLines(log, "[chat-sound] play failed source=chat os=linux path="), step.failureLines);
    EXPECT_EQ(sounds.output->played().size(), step.played);
  }
  // Each of the two failed tries logs its error once; the skipped sounds add nothing.
  EXPECT_EQ(countLines(log, "err=no sound server"), 2);
  EXPECT_EQ(countLines(log, "[voice-sound] speaker init ok os=linux sample_rate=44100"), 1);
}

TEST(BuiltInSounds, TheOutputIsSetUpOnceAndEachSoundKeepsItsRate) {
  QuietSounds sounds;
  // The chord file is 48000 Hz float, while the built-in chat sound is 44100 Hz, so the two rates
  // differ.
  writeTone(sounds.root / "work/sound/Chord.wav", 48000, 4800, 1, SoundKind::kWavFloat);
  SoundsApp a(sounds);
  text::LogCapture log;
  // The chat sound plays first, so the single set-up is made at 44100 Hz and the chord meets the
  // mismatch.
  EXPECT_FALSE(a.sounds().PlayChatNotificationSound(""));
  ASSERT_TRUE(log.wait_for("[chat-sound] play ok", kWait));
  a.sounds().PlayVoiceControlSound("");
  ASSERT_TRUE(log.wait_for("[voice-sound] play ok", kWait));
  EXPECT_EQ(countLines(log, "[voice-sound] speaker init ok os=linux sample_rate=44100"), 1);
  EXPECT_TRUE(log.contains("[voice-sound] sample_rate mismatch requested=48000 active=44100 path_reuse=true"));
  const std::vector<platform::Sound> played = sounds.output->played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].sample_rate, 44100);
  EXPECT_EQ(played[1].sample_rate, 48000);  // played at its own rate: the server resamples
  // Both sounds share the one connection made by the first set-up.
  EXPECT_EQ(sounds.output->connects(), 1);
}

}  // namespace
}  // namespace tv::app
