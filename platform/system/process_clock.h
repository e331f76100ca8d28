#pragma once
// How long this process has been running, as the kernel counts it from the
// moment the process was created (so the time spent loading shared
// libraries and running static initialisers counts too).
#include <chrono>
#include <optional>

namespace tv::platform {

// nullopt when the kernel does not say (no /proc).
std::optional<std::chrono::milliseconds> time_since_process_start();

}  // namespace tv::platform
