#pragma once
// Running a program by its absolute path and keeping the end of what it
// wrote: the update shim logs why an installation failed, in the words of
// the programs that failed.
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
  Error error;         // it could not start, or was killed by a signal
  std::string output;  // the tail of its standard output
  std::string errors;  // the tail of its standard error
};

// `argv[0]` is an absolute path: no search path is consulted. `environment`
// ("NAME=value" each) replaces the process's own; none: inherited. Standard
// input is inherited (an authorisation prompt may read the terminal); the
// program is waited for without a time limit.
using CapturingRunner = std::function<CapturedRun(const std::vector<std::string>& argv,
                                                  const std::optional<std::vector<std::string>>& environment)>;
CapturedRun runCaptured(const std::vector<std::string>& argv,
                        const std::optional<std::vector<std::string>>& environment);

// The last `n` non-empty lines of `text`.
std::vector<std::string> lastLines(const std::string& text, std::size_t n);

}  // namespace tv::shim
