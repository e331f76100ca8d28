// The built-in sounds through the PulseAudio output on a private server:
// what reaches its null sink's monitor, recorded with parec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_bindings.h"
#include "app/notifications/notification_engine.h"
#include "app/notifications/notifications.h"
#include "app/tests/quiet_sounds.h"
#include "app/tests/test_app_options.h"
#include "app/voice_sound/built_in_sound_data.h"
#include "app/voice_sound/tests/sound_files.h"
#include "internal/text/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/system/recording_notifier.h"
#include "tests/support/pulse_server.h"
#include "tests/support/scoped_env.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tv::testing::audibleSeconds;
using tv::testing::PulseServer;
using tv::testing::ScopedEnv;

// The edges of a sound fade in and out below the recording's floor.
constexpr double kTolerance = 0.01;
constexpr auto kQuiet = 400ms;
constexpr auto kWait = 60s;

double seconds(std::string_view wav, const fs::path& scratch) {
  testing::writeFile(scratch, wav);
  platform::Sound s;
  EXPECT_FALSE(platform::decode_sound_file(scratch, &s));
  return static_cast<double>(s.frames()) / s.sample_rate;
}

float peak(const std::vector<float>& samples) {
  float p = 0;
  for (float v : samples) p = std::max(p, std::fabs(v));
  return p;
}

class PulsePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "the private PulseAudio server did not start";
    App::Options o = memoryStoreOptions(&clock_);
    o.sounds = sounds_.options();
    o.sounds.output = nullptr;  // the PulseAudio output, on PULSE_SERVER
    app_ = App::NewApp(std::move(o));
    app_->setDesktop(&desktop_);
    registerAppOperations(*app_, desktop_.bindings());
    ASSERT_FALSE(desktop_.bindings().seal());
    ASSERT_TRUE(desktop_.start());
  }
  void TearDown() override {
    if (app_) app_->shutdown();
    app_.reset();
    desktop_.stop();
  }

  double chordSeconds() { return seconds(kChordSound, sounds_.root / "chord-copy.wav"); }
  double chatSeconds() { return seconds(kChatNotificationSound, sounds_.root / "chat-copy.wav"); }

  FakeClock clock_;
  PulseServer server_;
  testing::QuietSounds sounds_;
  platform::RecordingNotifier notifier_;  // outlives the engine the App holds
  // The client library reads its settings under the home folder: the
  // server's own, never the user's.
  ScopedEnv pulseServer_{"PULSE_SERVER", server_.address()};
  ScopedEnv home_{"HOME", (sounds_.root / "client-home").string()};
  ScopedEnv configHome_{"XDG_CONFIG_HOME", (sounds_.root / "client-home/.config").string()};
  platform::HeadlessDesktop desktop_;
  std::unique_ptr<App> app_;
};

TEST_F(PulsePlayback, EachSoundCalledByNameIsHeardForItsLength) {
  struct Case {
    std::string op, source;
    double length;
  };
  const std::vector<Case> cases = {
      {"PlayChatNotificationSound", R"("chat_notification")", chatSeconds()},
      {"PlayVoiceControlSound", R"("voice_control_mute")", chordSeconds()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    PulseServer::Recording rec(server_);
    ASSERT_TRUE(rec.ok());
    text::LogCapture log;
    platform::CallResult r = desktop_.call("App." + c.op, {c.source});
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(log.wait_for("play ok", kWait));
    EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), c.length, kTolerance);
  }
}

TEST_F(PulsePlayback, OverlappingSoundsAreMixed) {
  // Both are queued while the sink is held, then start together.
  PulseServer::Recording rec(server_);
  ASSERT_TRUE(rec.ok());
  ASSERT_TRUE(server_.pactl({"suspend-sink", "tvnull", "1"}));
  text::LogCapture log;
  app_->builtInSounds().PlayVoiceControlSound("");
  ASSERT_FALSE(app_->builtInSounds().PlayChatNotificationSound(""));
  ASSERT_TRUE(log.wait_for("[voice-sound] play ok", kWait));
  ASSERT_TRUE(log.wait_for("[chat-sound] play ok", kWait));
  ASSERT_TRUE(server_.pactl({"suspend-sink", "tvnull", "0"}));
  const std::vector<float> heard = rec.untilQuiet(kQuiet, kWait);

  // One after the other would last as long as both together. (The monitor
  // may miss the first milliseconds after the sink is let go.)
  EXPECT_NEAR(audibleSeconds(heard), chordSeconds(), 0.05);
  // Together they are louder than either alone.
  platform::Sound chord, chat;
  ASSERT_FALSE(platform::decode_sound_file(sounds_.root / "cache/Tromvale/sound/Chord.wav", &chord));
  ASSERT_FALSE(platform::decode_sound_file(sounds_.root / "cache/Tromvale/sound/Chat_Notification.wav", &chat));
  EXPECT_GT(peak(heard), 1.1f * std::max(peak(chord.samples), peak(chat.samples)));
}

TEST_F(PulsePlayback, AReplacementAtAnotherRateKeepsItsDuration) {
  ASSERT_TRUE(testing::writeTone(sounds_.root / "work/sound/Chord.wav", 48000, 96000, 1, testing::SoundKind::kWavFloat));
  text::LogCapture log;
  {
    PulseServer::Recording rec(server_);
    ASSERT_FALSE(app_->builtInSounds().PlayChatNotificationSound(""));
    ASSERT_TRUE(log.wait_for("[chat-sound] play ok", kWait));
    EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), chatSeconds(), kTolerance);
  }
  PulseServer::Recording rec(server_);
  ASSERT_TRUE(rec.ok());
  app_->builtInSounds().PlayVoiceControlSound("");
  ASSERT_TRUE(log.wait_for("[voice-sound] play ok", kWait));
  EXPECT_TRUE(log.contains("[voice-sound] sample_rate mismatch requested=48000 active=44100 path_reuse=true"));
  // Two seconds at 48 kHz played as if at 44.1 kHz would last 2.18 s.
  EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), 2.0, kTolerance);
}

TEST_F(PulsePlayback, ASoundAfterTheServerRestartedIsHeard) {
  text::LogCapture log;
  {
    PulseServer::Recording rec(server_);
    ASSERT_FALSE(app_->builtInSounds().PlayChatNotificationSound("first"));
    ASSERT_TRUE(log.wait_for("[chat-sound] play ok source=first", kWait));
    EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), chatSeconds(), kTolerance);
  }
  ASSERT_TRUE(server_.restart());
  PulseServer::Recording rec(server_);
  ASSERT_TRUE(rec.ok());
  ASSERT_FALSE(app_->builtInSounds().PlayChatNotificationSound("second"));
  ASSERT_TRUE(log.wait_for("[chat-sound] play ok source=second", kWait));
  EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), chatSeconds(), kTolerance);
}

TEST_F(PulsePlayback, AServerThatStartsAfterTheProgramIsHeardOnceItIsTriedAgain) {
  // The sound server's socket is not there at first (a login where it starts
  // after the program); later it appears where the program looks.
  const fs::path late = sounds_.root / "late-pulse-socket";
  ScopedEnv pulse("PULSE_SERVER", "unix:" + late.string());
  text::LogCapture log;
  ASSERT_FALSE(app_->builtInSounds().PlayChatNotificationSound("first"));
  ASSERT_TRUE(log.wait_for("[chat-sound] play failed source=first", kWait));
  const std::string address = server_.address();
  fs::create_symlink(address.substr(address.find(':') + 1), late);
  clock_.advance(std::chrono::minutes(1));

  PulseServer::Recording rec(server_);
  ASSERT_TRUE(rec.ok());
  ASSERT_FALSE(app_->builtInSounds().PlayChatNotificationSound("second"));
  ASSERT_TRUE(log.wait_for("[chat-sound] play ok source=second", kWait));
  EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), chatSeconds(), kTolerance);
  int failures = 0;
  for (const std::string& line : log.lines()) failures += line.find("play failed") != std::string::npos;
  EXPECT_EQ(failures, 1);
}

TEST_F(PulsePlayback, ANotifiedMessageSoundsOnceWithinTheWindow) {
  auto engine = notifications::NewService(&notifier_, {&clock_, "/nonexistent-tromvale-test",
                                                       "/nonexistent-tromvale-test/bin/tromvale"});
  app_->notifications().setService(engine);
  PulseServer::Recording rec(server_);
  ASSERT_TRUE(rec.ok());
  text::LogCapture log;
  // The same message as a direct and as a channel message: one sound.
  for (std::string scope : {"dm", "channel"}) {
    notifications::ChatMessage msg;
    msg.Scope = scope;
    msg.MessageID = "m1";
    msg.PeerID = 12;
    msg.GuildID = "5";
    msg.ChannelID = "6";
    msg.Content = "hi";
    engine->HandleIncomingMessage(msg, notifications::User{12, "Ann", ""});
  }
  ASSERT_TRUE(log.wait_for("[chat-sound] play ok source=dm:m1", kWait));
  EXPECT_NEAR(audibleSeconds(rec.untilQuiet(kQuiet, kWait)), chatSeconds(), kTolerance);
  int plays = 0;
  for (const std::string& line : log.lines()) plays += line.find("[chat-sound] play") != std::string::npos;
  EXPECT_EQ(plays, 1);
}

}  // namespace
}  // namespace tv::app
