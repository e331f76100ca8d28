#pragma once
// Registers the program for links of its own URL scheme ("tromvale://") with
// the desktop, for the current user: a desktop entry in
// <data home>/applications that handles x-scheme-handler/tromvale, plus the
// desktop's own tools to refresh its caches and make it the default handler.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "platform/system/folders.h"

namespace tv::platform {

inline constexpr const char* kUrlScheme = "tromvale";
inline constexpr const char* kDesktopEntryName = "tromvale.desktop";

// Runs a program (argv[0] found on the search path) with no shell and no
// terminal; returns its exit status, or an error when it could not run or
// did not finish in time.
struct CommandResult {
  int status = -1;
  Error error;
};
using CommandRunner = std::function<CommandResult(const std::vector<std::string>& argv)>;

// The default runner: looks argv[0] up in `search_path` (the PATH of the
// process when empty), stdio to /dev/null, killed after `timeout`.
CommandRunner spawn_runner(std::vector<std::filesystem::path> search_path = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct SchemeRegistration {
  std::filesystem::path data_home;   // the entry goes to <data_home>/applications
  std::filesystem::path executable;  // absolute path of the program to start
  CommandRunner run;                 // spawn_runner() when empty
};

struct SchemeRegistrationResult {
  bool changed = false;            // the entry was written (new or different)
  std::vector<std::string> notes;  // helper programs that were missing or failed; not fatal
  Error error;
};

// Idempotent: when the entry already holds the same text nothing is written
// and no helper runs. Otherwise the entry is replaced atomically, then
// "update-desktop-database" and "xdg-mime default" run when present.
SchemeRegistrationResult register_url_scheme(const SchemeRegistration& registration);

// The entry's text for `executable`; an error for a relative path or one
// holding control characters.
struct DesktopEntryText {
  std::string text;
  Error error;
};
DesktopEntryText desktop_entry_text(const std::filesystem::path& executable);

// The path to register: $APPIMAGE for a program run from an AppImage (its
// mount folder changes on every start), else the running executable.
std::filesystem::path current_executable(const FolderEnvironment& env);

}  // namespace tv::platform
