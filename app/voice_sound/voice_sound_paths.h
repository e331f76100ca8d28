#pragma once
// Where a built-in sound's file is found: a file of its name beside the
// program or under the working folder, else the built-in data copied into a
// private cache folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "platform/system/folders.h"

namespace tv::app {

// The candidates of one file name, in order: "sound" and
// "frontend/public/sound" under the working folder (relative, as logged),
// then, with D the running program's folder (when its path is known),
// D/sound, D/frontend/public/sound and D/../sound.
std::vector<std::string> voiceSoundCandidates(std::string_view file, std::string_view executablePath);

// The folders a built-in copy may go to, in order, each ending in "Tromvale":
// the user's cache folder, the home folder's ".cache", the temporary folder.
std::vector<std::filesystem::path> embeddedSoundBases(const platform::FolderEnvironment& env,
                                                      const std::filesystem::path& tempDir);

// Writes `data` as base/"sound"/file under the first base whose two folders
// are private to the user (ensure_private_dir); a regular file of ours there
// of the data's size is reused unread. The path, or the last error.
struct EmbeddedSound {
  std::string path;
  Error err;
};
EmbeddedSound writeEmbeddedVoiceSound(std::string_view file, std::string_view data,
                                      const std::vector<std::filesystem::path>& bases);

// The first candidate (relative ones under `workingDir`) that exists and is
// no folder, else the built-in copy; "" when neither exists. Logs which.
std::string resolveVoiceSoundPath(std::string_view file, std::string_view data,
                                  const std::vector<std::string>& candidates, const std::filesystem::path& workingDir,
                                  const std::vector<std::filesystem::path>& bases);

}  // namespace tv::app
