#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "controllers/chat/oto.h"

namespace tv::chat {
namespace {

constexpr std::int64_t kOwn = 100;

// Presence frames on the read task while bound calls open conversations and
// read the online list.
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

}  // namespace
}  // namespace tv::chat
