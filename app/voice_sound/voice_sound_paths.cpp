/*
 * Finds the file that a built-in sound plays from. voiceSoundCandidates lists working-folder and
 * program-relative paths, and resolveVoiceSoundPath takes the first of them that exists and is not
 * a folder. Only when none does it fall back to writeEmbeddedVoiceSound, which copies the built-in
 * bytes under the first usable base that embeddedSoundBases lists. Each outcome is logged, and an
 * empty string means nothing was found or written.
 */
#include "app/voice_sound/voice_sound_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace fs = std::filesystem;

std::vector<std::string> voiceSoundCandidates(std::string_view file, std::string_view executablePath) {
  const fs::path name(file);
  std::vector<std::string> out = {(fs::path("sound") / name).string(),
                                  (fs::path("frontend") / "public" / "sound" / name).string()};
  if (!text::trim(executablePath).empty()) {
    const fs::path dir = fs::path(executablePath).parent_path();
    out.push_back((dir / "sound" / name).string());
    out.push_back((dir / "frontend" / "public" / "sound" / name).string());
    out.push_back((dir / ".." / "sound" / name).string());
  }
  return out;
}

std::vector<fs::path> embeddedSoundBases(const platform::FolderEnvironment& env, const fs::path& tempDir) {
  std::vector<fs::path> out;
  if (platform::FoldersResult found = platform::user_folders(env); !found.error && !found.folders.cache.empty()) {
    out.push_back(found.folders.cache);
  }
  std::optional<std::string> home = env.get ? env.get("HOME") : std::nullopt;
  // An unset or empty HOME falls back to the passwd lookup when one is supplied; a blank result
  // adds no home base.
  if ((!home || home->empty()) && env.home_from_passwd) home = env.home_from_passwd();
  if (home && !text::trim(*home).empty()) out.push_back(fs::path(*home) / ".cache" / platform::kFolderName);
  if (!tempDir.empty()) out.push_back(tempDir / platform::kFolderName);
  return out;
}

EmbeddedSound writeEmbeddedVoiceSound(std::string_view file, std::string_view data, const std::vector<fs::path>& bases) {
  Error last;
  for (const fs::path& base : bases) {
    // Both folders must be the user's own: a folder another user made (in
    // the shared temporary folder) could swap or plant what is played.
    const fs::path dir = base / "sound";
    if (Error err = platform::ensure_private_dir(base)) {
      last = err;
      continue;
    }
    if (Error err = platform::ensure_private_dir(dir)) {
      last = err;
      continue;
    }
    const fs::path path = dir / fs::path(file);
    struct stat st {};
    // lstat does not follow links, so a symlink at the path is never reused. Only a regular file
    // owned by the effective user and of exactly the data's size is reused, and its bytes are not
    // compared.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        static_cast<std::size_t>(st.st_size) == data.size()) {
      return {path.string(), Error()};
    }
    if (Error err = platform::write_private_file(path, data, 0644)) {
      last = err;
      continue;
    }
    return {path.string(), Error()};
  }
  // With no bases, nothing set last, so a generic error is made here to keep the result from
  // carrying an empty error.
  if (!last) last = Error(text::sprintf("unable to write embedded voice sound %s", file));
  return {"", last};
}

std::string resolveVoiceSoundPath(std::string_view file, std::string_view data,
                                  const std::vector<std::string>& candidates, const fs::path& workingDir,
                                  const std::vector<fs::path>& bases) {
  for (const std::string& candidate : candidates) {
    if (text::trim(candidate).empty()) continue;
    // Relative candidates are joined to workingDir instead of the process's current folder.
    const fs::path abs = fs::path(candidate).is_absolute() ? fs::path(candidate) : workingDir / candidate;
    std::error_code ec;
    const fs::file_status st = fs::status(abs, ec);
    // A status error, such as permission denied, counts as absent, and a folder bearing the
    // sound's name is skipped.
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    text::log_printf("[voice-sound] resolved path=%s", abs.string());
    return abs.string();
  }
  EmbeddedSound copy = writeEmbeddedVoiceSound(file, data, bases);
  if (!text::trim(copy.path).empty()) {
    text::log_printf("[voice-sound] resolved embedded path=%s bytes=%d", copy.path, data.size());
    return copy.path;
  }
  text::log_printf("[voice-sound] embedded fallback failed file=%s err=%v", file, copy.err);
  text::log_printf("[voice-sound] resolve failed file=%s candidates=%v", file, candidates);
  return "";
}

}  // namespace tv::app
