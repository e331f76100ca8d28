#pragma once
// The update shim's checks of its command line before it waits or installs.
#include <filesystem>

#include "cmd/update-shim/flags.h"
#include "internal/core/error.h"
#include "platform/system/folders.h"

namespace tv::shim {

// What the checks read of the process: where the cache folder is, and whose
// the package must be.
struct Identity {
  platform::FolderEnvironment folders;
  unsigned euid = 0;
};

// The process id, both paths present, clean absolute forms of both, both
// files there, then the package's own checks. On success the package path is
// replaced by the resolved file that was checked and the application path by
// its clean absolute form.
Error validateInputs(Options& options, const Identity& identity);

// The program's own check (updater::checkPackageTrusted) against the updates
// folder of the program's cache folder and this user: the installer runs
// the package with administrator rights. `resolved` receives the file that
// was checked.
Error ensurePackageLooksTrusted(const std::filesystem::path& package, const Identity& identity,
                                std::filesystem::path* resolved);

}  // namespace tv::shim
