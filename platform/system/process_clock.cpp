#include "platform/system/process_clock.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tv::platform {

std::optional<std::chrono::milliseconds> time_since_process_start() {
  // Field 22 of /proc/self/stat is the start time in clock ticks since boot,
  // on the clock that keeps counting through suspend. The command name
  // (field 2) may hold spaces and parentheses: count from its last ')'.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long startTicks = 0;
  for (int n = 3; n <= 22; ++n) {
    if (!(fields >> field)) return std::nullopt;
    if (n == 22) {
      try {
        startTicks = std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const long long startMs = static_cast<long long>(startTicks * 1000 / static_cast<unsigned long long>(ticksPerSecond));
  return std::chrono::milliseconds(nowMs >= startMs ? nowMs - startMs : 0);
}

}  // namespace tv::platform
