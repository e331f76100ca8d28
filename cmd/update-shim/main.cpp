// update-shim: installs a downloaded update after the desktop program exits,
// then starts the program again. Its log file is its only report.
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/update-shim/shim.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tv::shim::ShimEnvironment env = tv::shim::ShimEnvironment::process();
#ifdef TV_SHIM_TEST_HOOKS
  // Test builds only: TROMVALE_TEST_INSTALLER names a program that stands in
  // for the package tools; it gets the whole command they would have run.
  if (const char* fake = std::getenv("TROMVALE_TEST_INSTALLER"); fake != nullptr && *fake == '/') {
    env.installer = [fake = std::string(fake)](const std::vector<std::string>& command) {
      std::vector<std::string> argv{fake};
      argv.insert(argv.end(), command.begin(), command.end());
      return tv::platform::spawn_runner({.timeout = std::nullopt})(argv);
    };
  }
#endif
  return tv::shim::runShim(args, env);
}
