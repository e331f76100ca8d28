#include "platform/system/process_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tv::platform {
namespace {

using namespace std::chrono_literals;

// The process started before this test and not long ago, and the clock moves
// forward with time.
TEST(ProcessClock, CountsFromTheProcessStart) {
  const auto first = time_since_process_start();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(first->count(), 0);
  EXPECT_LT(*first, std::chrono::hours(1));
  std::this_thread::sleep_for(50ms);
  const auto second = time_since_process_start();
  ASSERT_TRUE(second.has_value());
  // Clock ticks are coarse (10 ms): allow for the rounding of the start.
  EXPECT_GE(*second - *first, 30ms);
}

}  // namespace
}  // namespace tv::platform
