#pragma once
// Runs other programs as child processes: with an argument vector, never
// through a shell, with no terminal and the standard streams on /dev/null.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace tv::platform {

// A run's exit status, or an error when it could not start, was killed or
// did not finish in time.
struct CommandResult {
  int status = -1;
  Error error;
};
using CommandRunner = std::function<CommandResult(const std::vector<std::string>& argv)>;

struct SpawnOptions {
  // Where argv[0] is looked up when it holds no "/" (the process's PATH when
  // empty); an argv[0] with a "/" is run as it is.
  std::vector<std::filesystem::path> search_path{};
  // The child is killed after this long; none waits however long it takes.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10);
  // Started in a session of its own and not waited for: the status is 0 once
  // it started, and it outlives this process.
  bool detached = false;
};

// The default runner. Children inherit the environment and working folder,
// start with no blocked signals and the default action for every signal.
CommandRunner spawn_runner(SpawnOptions options = {});

}  // namespace tv::platform
