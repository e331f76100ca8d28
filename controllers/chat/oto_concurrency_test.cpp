#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "controllers/chat/identity.h"
#include "controllers/chat/oto.h"

namespace tv::chat {
namespace {

constexpr std::int64_t kOwn = 100;

// Presence frames and messages on the read task while bound calls open
// conversations and read the online list.
TEST(DMStateConcurrency, ReadersAndWriters) {
  DMState state;
  constexpr int kRounds = 2000;
  std::thread frames([&] {
    for (int i = 0; i < kRounds; ++i) {
      ReceivedWSMessage m;
      m.Type = "online_status";
      m.UserId = i % 50;
      m.Status = i % 5;
      state.HandleOTOWsMsgs(Context::background(), kOwn, m, [](std::string_view, const json::Value&) {});
      // A message notifies unless its conversation is the open one.
      ReceivedWSMessage message;
      message.Type = "chat_message";
      message.From = i % 7;
      message.To = kOwn;
      state.HandleOTOWsMsgs(Context::background(), kOwn, message, [&](std::string_view name, const json::Value& v) {
        if (name == "chat_message_notification") {
          EXPECT_EQ(v, json::Value(std::int64_t{i % 7}));
        }
      });
    }
  });
  std::thread calls([&] {
    for (int i = 0; i < kRounds; ++i) {
      state.SetLiveOTO(i % 7);
      auto ids = state.OnlineContactIDs();
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      if (i % 100 == 0) state.ResetSessionState();
    }
  });
  frames.join();
  calls.join();
}

// Messages read and written on two threads at once: a time written right
// after it was read takes back the text read on its own thread only.
TEST(DMStateConcurrency, TimesReadAndWrittenOnTwoThreads) {
  auto readAndWrite = [](const std::string& text, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      encoding::Time t;
      Error nested;
      ASSERT_TRUE(TimeCodec::read(json::Value(text), t, nested));
      ASSERT_EQ(TimeCodec::write(t), json::Value(text));
    }
  };
  std::thread one([&] { readAndWrite("2026-12-14T16:21:07.118Z", 2000); });
  std::thread two([&] { readAndWrite("2026-12-14T16:21:07.119Z", 2000); });
  one.join();
  two.join();
}

}  // namespace
}  // namespace tv::chat
