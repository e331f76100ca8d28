#pragma once
// Running a program by its absolute path and keeping the end of what it
// wrote: the update shim logs why an installation failed, in the words of
// the programs that failed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace tv::shim {

// How much of each output stream is kept: its last bytes.
inline constexpr std::size_t kOutputTail = 4096;

struct CapturedRun {
  int status = -1;     // the exit status; -1 when it did not run or was killed
  Error error;         // it could not start, was killed by a signal or ran out of time
  std::string output;  // the tail of its standard output
  std::string errors;  // the tail of its standard error
};

struct RunOptions {
  // "NAME=value" each, replacing the process's own; none: inherited.
  std::optional<std::vector<std::string>> environment;
  // What the program reads on its standard input: `input`, then the rest of
  // the open file `inputFile` from its current offset. Neither: the null
  // device.
  std::string input;
  int inputFile = -1;
  // Still running after this long, the program is killed; zero: no limit.
  std::chrono::milliseconds limit{0};
};

// `argv[0]` is an absolute path: no search path is consulted. The run ends
// when the program exits: a process it left behind that still holds its
// output does not hold the caller too (what was written by then is kept).
using CapturingRunner = std::function<CapturedRun(const std::vector<std::string>& argv, const RunOptions& options)>;
CapturedRun runCaptured(const std::vector<std::string>& argv, const RunOptions& options);

// The last `n` non-empty lines of `text`.
std::vector<std::string> lastLines(const std::string& text, std::size_t n);

}  // namespace tv::shim
