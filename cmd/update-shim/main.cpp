// update-shim: installs a downloaded update after the desktop program exits,
// then starts the program again. Its log file is its report; failures are
// also written to standard error.
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/update-shim/shim.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tv::shim::ShimEnvironment env = tv::shim::ShimEnvironment::process();
#ifdef TV_SHIM_TEST_HOOKS
  // Test builds only. TROMVALE_TEST_AUTHORIZER names a program that stands
  // in for pkexec, asked for even by root. TROMVALE_TEST_INSTALLER names one
  // that stands in for apt-get in the step as root; it gets apt-get's whole
  // command line and environment. TROMVALE_TEST_ROOT_WORK is where that step
  // makes its private folder, and TROMVALE_TEST_DPKG_ADMINDIR the package
  // database it reads the installed version from. TROMVALE_TEST_MANIFEST_KEYS
  // adds update-signing keys to the build's own.
  if (const char* authorizer = std::getenv("TROMVALE_TEST_AUTHORIZER"); authorizer != nullptr && *authorizer == '/') {
    env.install.authorizer = authorizer;
    env.install.needsAuthorization = true;
  }
  if (const char* fake = std::getenv("TROMVALE_TEST_INSTALLER"); fake != nullptr && *fake == '/') {
    env.rootStep.installer = [fake = std::string(fake)](const std::vector<std::string>& command,
                                                        const tv::shim::RunOptions& options) {
      std::vector<std::string> argv{fake};
      argv.insert(argv.end(), command.begin(), command.end());
      return tv::shim::runCaptured(argv, options);
    };
  }
  if (const char* keys = std::getenv("TROMVALE_TEST_MANIFEST_KEYS")) {
    tv::updater::TrustedKeys added;
    if (!tv::updater::ParseTrustedManifestKeys(keys, &added)) {
      env.rootStep.trust.keys.insert(added.begin(), added.end());
    }
  }
  if (const char* work = std::getenv("TROMVALE_TEST_ROOT_WORK"); work != nullptr && *work == '/') {
    env.rootStep.workRoot = work;
  }
  if (const char* dpkg = std::getenv("TROMVALE_TEST_DPKG_ADMINDIR"); dpkg != nullptr && *dpkg == '/') {
    env.rootStep.dpkgAdminDir = dpkg;
  }
#endif
  return tv::shim::runShim(args, env);
}
