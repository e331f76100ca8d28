// The meeting chat against what races its connection task: a switch to
// another meeting while a dial is held, bursts of switches, a sign-out with
// frames in flight, a disconnect or the program's shutdown in the middle of
// a dial, a pause or a read.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/meeting_chat/tests/meeting_chat_fixture.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace tv::app::testing;

TEST(MeetingChatRace, ASwitchKeepsTheNewMeetingsSendsOffTheOldSocket) {
  ChatRig rig;
  rig.signIn(validJWT("u7"));
  ASSERT_EQ(rig.connect("a"), "");
  const int a = rig.authenticated(1);
  rig.server.send_text("before", a);
  ASSERT_TRUE(rig.desktop.wait_for_line("meeting_chat_message"));

  // B's dial is held meanwhile; the slot no longer holds A's socket. A frame
  // on A's socket after the switch belongs to no open meeting.
  rig.server.hold_upgrades();
  ASSERT_EQ(rig.connect("b"), "");
  EXPECT_EQ(rig.slotMeeting(), "");
  rig.server.send_text("late", a);
  ASSERT_TRUE(rig.server.wait_requests(2, 15s));
  EXPECT_TRUE(rig.server.wait_ended(15s, a)) << "the retired meeting's socket stayed open";

  // A send for B finds no socket of B while B's dial runs: it waits for that
  // dial, starts no other, and fails when the dial is still held.
  auto early = std::async(std::launch::async, [&] { return rig.send("b", R"({"content":"to b"})"); });
  EXPECT_EQ(rig.advanceUntil(early, std::chrono::milliseconds(400)), "meeting chat WS not connected");
  EXPECT_EQ(rig.server.requests().size(), 2u);
  rig.server.release_upgrades();
  ASSERT_TRUE(eventually([&] { return rig.slotMeeting() == "b"; }));
  const int b = rig.server.upgraded_sessions().back();
  ASSERT_TRUE(rig.server.wait_frames([](const auto& f) { return !f.empty(); }, 15s, b));
  EXPECT_EQ(rig.send("b", R"({"content":"to b","uuid":"u"})"), "");
  EXPECT_TRUE(rig.server.wait_frames([](const auto& f) { return f.size() >= 2; }, 15s, b));
  EXPECT_EQ(rig.server.frames(b).back().data, "{\"type\":\"message\",\"content\":\"to b\",\"uuid\":\"u\"}\n");
  // A's socket carried its auth frame and nothing else.
  EXPECT_EQ(rig.server.frames(a).size(), 1u);
  EXPECT_TRUE(eventually([&] { return rig.server.live() == 1u; }));
  EXPECT_EQ(rig.server.requests().size(), 2u);

  rig.app->shutdown();
  // A was left without a disconnect: its history went when B connected.
  EXPECT_EQ(rig.history("a"), "[]");
  for (const std::string& line : rig.desktop.lines()) EXPECT_EQ(line.find("late"), std::string::npos) << line;
}

// On a link where the handshake takes longer than a send's wait, a user who
// keeps sending must not restart the dial with each send: the chat connects
// and the sends after that go out on the one socket.
TEST(MeetingChatRace, SendsEvery100MsWaitForASlowDialAndThenGoOut) {
  WssServer::Options so;
  so.upgrade_delay = std::chrono::milliseconds(1500);
  ChatRig rig(so, {.realClock = true});
  rig.signIn(validJWT("u7"));
  ASSERT_EQ(rig.connect("m"), "");
  std::vector<std::future<std::string>> sends;
  std::size_t written = 0;
  auto collect = [&](bool wait) {
    for (auto& f : sends) {
      if (!f.valid() || (!wait && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) continue;
      const std::string answer = f.get();
      if (answer.empty()) ++written;
      else EXPECT_EQ(answer, "meeting chat WS not connected");
    }
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; written < 3 && std::chrono::steady_clock::now() < until; ++i) {
    const std::string message = R"({"content":"n)" + std::to_string(i) + R"(","uuid":"u)" + std::to_string(i) + R"("})";
    sends.push_back(std::async(std::launch::async, [&rig, message] { return rig.send("m", message); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    collect(false);
  }
  collect(true);
  EXPECT_GE(written, 3u) << "the chat never connected while the user kept sending";
  EXPECT_EQ(rig.server.requests().size(), 1u) << "sends restarted the dial";
  // The auth frame, then every message written.
  EXPECT_TRUE(rig.server.wait_frames([&](const auto& f) { return f.size() == written + 1; }, 15s));
}

// Reconnecting to the meeting already open closes its socket at once; a send
// right after it waits for the new socket rather than failing on the old.
TEST(MeetingChatRace, ASendRightAfterReconnectingWaitsForTheNewSocket) {
  ChatRig rig;
  rig.signIn(validJWT("u7"));
  ASSERT_EQ(rig.connect("m"), "");
  const int first = rig.authenticated(1);
  rig.server.send_text("kept", first);
  ASSERT_TRUE(rig.desktop.wait_for_line("meeting_chat_message"));

  rig.server.hold_upgrades();
  ASSERT_EQ(rig.connect("m"), "");
  EXPECT_TRUE(rig.server.wait_ended(15s, first)) << "the retired socket stayed open";
  auto sent = std::async(std::launch::async, [&] { return rig.send("m", R"({"content":"after","uuid":"u-2"})"); });
  ASSERT_TRUE(eventually([&] {
    return rig.clock.sleepers() == 1 || sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  ASSERT_EQ(rig.clock.sleepers(), 1) << "the send did not wait: " << sent.get();
  ASSERT_TRUE(rig.server.wait_requests(2, 15s));
  rig.server.release_upgrades();
  const int second = rig.authenticated(2);
  EXPECT_EQ(rig.advanceUntil(sent, std::chrono::milliseconds(400)), "");
  ASSERT_TRUE(rig.server.wait_frames([](const auto& f) { return f.size() >= 2; }, 15s, second));
  EXPECT_EQ(rig.server.frames(second)[1].data, "{\"type\":\"message\",\"content\":\"after\",\"uuid\":\"u-2\"}\n");
  EXPECT_EQ(rig.server.frames(first).size(), 1u);
  EXPECT_EQ(rig.server.requests().size(), 2u) << "the send started a dial of its own";
  // The meeting's own history stays across its reconnect.
  EXPECT_EQ(rig.history("m"), R"(["kept"])");
}

TEST(MeetingChatRace, AfterABurstOfSwitchesOnlyTheLastMeetingsSocketIsOpen) {
  WssServer::Options so;
  so.upgrade_delay = std::chrono::milliseconds(5);
  ChatRig rig(so);
  rig.signIn(validJWT("u7"));
  std::string last;
  for (int i = 0; i < 30; ++i) {
    last = i % 2 == 0 ? "a" : "b";
    ASSERT_EQ(rig.connect(last), "");
    if (i % 7 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  EXPECT_TRUE(eventually([&] { return rig.slotMeeting() == last && rig.server.live() == 1u; }))
      << "slot " << rig.slotMeeting() << ", live sockets " << rig.server.live();
  const int newest = rig.server.upgraded_sessions().back();
  EXPECT_EQ(rig.send(last, R"({"content":"x","uuid":"u"})"), "");
  EXPECT_TRUE(rig.server.wait_frames([](const auto& f) { return f.size() >= 2; }, 15s, newest));
}

TEST(MeetingChatRace, ASignOutWithFramesInFlightLeavesEveryHistoryEmpty) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ChatRig rig;
    rig.signIn(validJWT("u7"));
    ASSERT_EQ(rig.connect("m"), "");
    const int s = rig.authenticated(1);
    // Frames keep coming while the session ends.
    std::atomic<bool> stop{false};
    std::thread stream([&] {
      for (int i = 0; i < 5000 && !stop; ++i) {
        rig.server.send_text("old-" + std::to_string(i), s);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    EXPECT_TRUE(rig.desktop.wait_for_line("meeting_chat_message"));
    rig.signOut();
    EXPECT_EQ(rig.history("m"), "[]");
    // The next user opens the same meeting while the old reader winds down.
    rig.signIn(validJWT("v8"));
    EXPECT_EQ(rig.connect("m"), "");
    EXPECT_TRUE(rig.server.wait_ended(15s, s));
    stop = true;
    stream.join();
    // Every task has ended once the program has shut down.
    rig.app->shutdown();
    EXPECT_EQ(rig.history("m").find("old-"), std::string::npos) << rig.history("m");
  }
}

TEST(MeetingChatRace, ShutdownEndsTheTaskWhereverItWaits) {
  enum class Stage { heldUpgrade, pause, read };
  const struct {
    const char* name;
    Stage stage;
  } cases[] = {{"a held upgrade", Stage::heldUpgrade}, {"the pause after a refused dial", Stage::pause},
               {"reading a silent socket", Stage::read}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text::LogCapture log;
    WssServer::Options so;
    so.refuse_status = c.stage == Stage::pause ? 503 : 0;
    ChatRig rig(so);
    rig.signIn(validJWT("u7"));
    if (c.stage == Stage::heldUpgrade) rig.server.hold_upgrades();
    ASSERT_EQ(rig.connect("a"), "");
    switch (c.stage) {
      case Stage::heldUpgrade:
        ASSERT_TRUE(rig.server.wait_requests(1, 15s));
        break;
      case Stage::pause:
        ASSERT_TRUE(log.wait_for("meeting chat dial error:", 15s));
        rig.clock.wait_for_sleepers(1);
        break;
      case Stage::read:
        rig.authenticated(1);
        break;
    }
    const auto start = std::chrono::steady_clock::now();
    rig.app->shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10))
        << "shutdown waited " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (c.stage == Stage::heldUpgrade) rig.server.release_upgrades();
  }
}

TEST(MeetingChatRace, ADisconnectEndsAHeldDialAtOnce) {
  text::LogCapture log;
  ChatRig rig;
  rig.signIn(validJWT("u7"));
  rig.server.hold_upgrades();
  ASSERT_EQ(rig.connect("a"), "");
  ASSERT_TRUE(rig.server.wait_requests(1, 15s));
  rig.disconnect("a");
  // Well before the handshake limit, and with nothing left to dial again.
  EXPECT_TRUE(log.wait_for("meeting chat dial error:", 15s));
  rig.server.release_upgrades();
  EXPECT_EQ(rig.slotMeeting(), "");
  EXPECT_EQ(rig.clock.sleepers(), 0);
}

}  // namespace
}  // namespace tv::app
