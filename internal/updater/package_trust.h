#pragma once
// Whether a downloaded package may be handed to the installer that runs as
// root. The program asks before it quits for the update, and the update shim
// asks again before it installs: one answer for both, so the program never
// quits for a package the shim then refuses.
#include <filesystem>

#include "internal/core/error.h"

namespace tv::updater {

// The package must lie inside `updatesRoot` (the updates folder of the
// program's cache folder) once symbolic links are resolved on both sides (the
// folder itself does not qualify), be a regular file owned by `euid`, and be
// writable by nobody else. `resolved` receives the file that was checked.
Error checkPackageTrusted(const std::filesystem::path& package, const std::filesystem::path& updatesRoot,
                          unsigned euid, std::filesystem::path* resolved);

}  // namespace tv::updater
