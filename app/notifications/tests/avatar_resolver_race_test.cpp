// Resolves that run at once: two downloads of one URL both end with the one
// cache entry, and quitting ends a fetch that hangs.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

#include "app/notifications/tests/avatar_fixture.h"

namespace tv::notifications::testing {
namespace {

using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

TEST_F(AvatarResolverTest, TwoResolvesOfOneURLBothEndWithTheEntry) {
  // Each answer waits until both requests arrived: the downloads overlap.
  server_.set_handler([&, png = image("quad_rgba.png")](const RecordedRequest&) {
    server_.wait_for_requests(2);
    return imageResponse(png);
  });
  const std::string url = at(kAvatarHost, "/both.png");
  auto shared = resolver();
  ResolvedAvatar got[2];
  std::latch start(2);
  std::thread a([&] { start.arrive_and_wait(); got[0] = shared->Resolve(url); });
  std::thread b([&] { start.arrive_and_wait(); got[1] = resolver()->Resolve(url); });
  a.join();
  b.join();
  ASSERT_FALSE(got[0].err) << got[0].err.message();
  ASSERT_FALSE(got[1].err) << got[1].err.message();
  EXPECT_EQ(got[0].path, got[1].path);
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(cacheNames().size(), 1u);  // no temporary left beside it
  std::ifstream in(got[0].path, std::ios::binary);
  const DecodedPNG png = decodePNG(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(png.width, 64u);
  EXPECT_EQ(png.at(56, 8).a, 0);
}

TEST_F(AvatarResolverTest, TheProgramsContextEndsAHangingFetch) {
  ScriptedResponse hang;
  hang.hang = true;
  server_.enqueue(hang);
  auto [ctx, cancel] = with_cancel(Context());
  auto r = resolver(false, [ctx = ctx] { return ctx; });
  std::thread quit([&, cancel = cancel] {
    server_.wait_for_requests(1);
    cancel();
  });
  ResolvedAvatar got = r->Resolve(at(kAvatarHost, "/slow.png"));
  quit.join();
  EXPECT_TRUE(got.err);
  EXPECT_TRUE(cacheNames().empty());
}

}  // namespace
}  // namespace tv::notifications::testing
