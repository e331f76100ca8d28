#pragma once
// Built-in sounds for tests of App: recorded instead of played, their copies
// written into a folder of the test's own, never the user's cache or sound
// server.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/scratch_dir.h"
#include "app/voice_sound/built_in_sounds.h"
#include "platform/system/recording_audio_output.h"

namespace tv::app::testing {

class QuietSounds {
 public:
  QuietSounds() {
    std::filesystem::create_directories(root / "work");
    std::ofstream(root / "blocked") << "a file where a folder would go";
  }

  // A working folder without sound files, a program in a folder without
  // them, and the user's folders under the test's own. `writable` false:
  // no built-in copy can be written anywhere either, so no sound has a file.
  BuiltInSoundsOptions options(bool writable = true) const {
    BuiltInSoundsOptions o;
    o.workingDir = root / "work";
    o.executablePath = (root / "bin" / "tromvale").string();
    const std::filesystem::path base = writable ? root : root / "blocked";
    std::map<std::string, std::string, std::less<>> env = {{"HOME", (base / "home").string()},
                                                           {"XDG_CACHE_HOME", (base / "cache").string()}};
    o.folders.get = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    o.folders.home_from_passwd = [] { return std::optional<std::string>(); };
    o.folders.uid = ::geteuid();
    o.tempDir = base / "tmp";
    o.output = output;
    return o;
  }

  ScratchDir scratch;
  const std::filesystem::path root{scratch.root()};
  std::shared_ptr<platform::RecordingAudioOutput> output = std::make_shared<platform::RecordingAudioOutput>();
};

}  // namespace tv::app::testing
