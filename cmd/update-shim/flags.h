#pragma once
// The update shim's command line: five flags, each written with one or two
// leading dashes, a value after "=" or as the next argument. The boolean
// "restart" is true when present; only "--restart=false" (or another false
// spelling after "=") sets it false, and it never takes the next argument.
// Parsing stops at the first argument that is not a flag, or after "--".
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace tv::shim {

struct Options {
  pid_t pid = 0;            // "pid": the desktop program's process to wait for
  std::string packagePath;  // "package": the installer to run
  std::string appPath;      // "app": the desktop program to start again
  std::string version;      // "version": only logged
  bool restart = false;     // "restart": start the desktop program after the install
};

struct FlagsResult {
  Options options;
  // Set when the program ends here: 0 after a request for help, 2 for a
  // malformed command line.
  std::optional<int> exitCode;
  // What goes to the standard error stream then: the complaint and the usage.
  std::string output;
};

// `args` are the arguments after the program's name.
FlagsResult parseFlags(std::span<const std::string> args);

// The usage text: each flag with its help text.
std::string usage();

}  // namespace tv::shim
