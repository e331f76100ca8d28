#pragma once
// Registers the program for links of its own URL scheme ("tromvale://") with
// the desktop, for the current user: a desktop entry in
// <data home>/applications that handles x-scheme-handler/tromvale, plus the
// desktop's own tools to refresh its caches and make it the default handler.
#include <filesystem>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "platform/system/command_runner.h"
#include "platform/system/folders.h"

namespace tv::platform {

inline constexpr const char* kUrlScheme = "tromvale";

// The installed program's entry, or the one a build from the source tree
// registers: that one has a file and a name of its own, so it never shadows
// the installed program's entry and the menu tells the two apart.
enum class DesktopEntryKind { kInstalled, kDevelopment };
const char* desktop_entry_name(DesktopEntryKind kind);  // "tromvale.desktop", "tromvale-dev.desktop"

struct SchemeRegistration {
  std::filesystem::path data_home;   // the entry goes to <data_home>/applications
  std::filesystem::path executable;  // absolute path of the program to start
  CommandRunner run;                 // spawn_runner() when empty
  DesktopEntryKind kind = DesktopEntryKind::kInstalled;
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
DesktopEntryText desktop_entry_text(const std::filesystem::path& executable,
                                    DesktopEntryKind kind = DesktopEntryKind::kInstalled);

// The path to register: $APPIMAGE for a program run from an AppImage (its
// mount folder changes on every start), else the running executable.
std::filesystem::path current_executable(const FolderEnvironment& env);

}  // namespace tv::platform
