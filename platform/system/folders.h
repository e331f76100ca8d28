#pragma once
// The per-user folders the program keeps its files in, following the XDG base
// directory rules. Everything reads its environment through `FolderEnvironment`, so
// tests point the program at folders of their own.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace tv::platform {

// Name of the program's own sub-folder in the cache, config and runtime folders.
inline constexpr std::string_view kFolderName = "Tromvale";

// Where variables such as XDG_CACHE_HOME come from. The default reads the
// process environment; tests give a table of their own.
struct FolderEnvironment {
  std::function<std::optional<std::string>(std::string_view name)> get;
  // The user's home when HOME is unset (the password database by default).
  std::function<std::optional<std::string>()> home_from_passwd;
  unsigned uid = 0;

  static FolderEnvironment process();
};

struct UserFolders {
  std::filesystem::path cache;    // $XDG_CACHE_HOME/Tromvale, else ~/.cache/Tromvale
  std::filesystem::path config;   // $XDG_CONFIG_HOME/Tromvale, else ~/.config/Tromvale
  std::filesystem::path data;     // $XDG_DATA_HOME, else ~/.local/share (shared: desktop entries live here)
  std::filesystem::path runtime;  // $XDG_RUNTIME_DIR/Tromvale, else <tmp>/Tromvale-<uid>
};

// Works the folders out without touching the disk. Relative XDG values are
// ignored, as the XDG rules require. Fails only when no home can be found
// for a folder that needs one.
struct FoldersResult {
  UserFolders folders;
  Error error;
};
FoldersResult user_folders(const FolderEnvironment& env);

// What to do when the folder ensure_private_dir is given is a symbolic link.
enum class FolderLink {
  refuse,  // the link itself is refused
  follow,  // the folder it reaches is checked and narrowed as the folder would be
};

// Creates `dir` (and missing parents, mode 0700) and makes sure the folder
// itself is a real directory owned by the current user and closed to group
// and others. A folder of ours with wider rights is narrowed to 0700; a
// folder owned by someone else, or anything but a folder, is refused. A
// symbolic link in the folder's place is refused, or with FolderLink::follow
// the folder it reaches is held to the same rules (a link that reaches
// nothing, or another user's folder, is refused). The error names a link a
// link: "private folder: <dir> is a link to <target>, not a folder", or when
// followed "..., which <reason>".
Error ensure_private_dir(const std::filesystem::path& dir, FolderLink link = FolderLink::refuse);

// The web engine's folders for one start, and whether it may keep website
// data in them.
struct WebEngineFolders {
  std::filesystem::path data;   // <data home>/<program>: local storage, databases, media keys
  std::filesystem::path cache;  // <cache home>/<program>: the engine's caches and HSTS list
  // Set when either folder could not be made private. Data and caches belong
  // together, so the engine then gets neither folder and keeps no website
  // data for this start.
  Error refused;
};

// The web engine would make its folders as the umask allows (0755, 0775
// under umask 0002), open to every local account. Makes both private with
// ensure_private_dir before the engine starts: created 0700, or narrowed when
// ours and wider; a link the user put in a folder's place is followed to a
// folder of theirs. A folder that cannot be made private (another user's, a
// link to one, a file, a link to nothing) is left as it is and reported in
// `refused`, as is a program name that is no folder name or a missing home.
WebEngineFolders prepare_web_engine_folders(const FolderEnvironment& env, std::string_view program);

// Replaces `file` with `bytes` as a whole: a fresh temporary beside it is
// created exclusively (never through a planted link, never an existing file),
// given `mode`, synced and renamed over `file`. The folder is opened once
// and not followed if it is a link, so a folder swapped in between cannot
// redirect the write. On failure `file` is as it was and no temporary remains.
// The error reads "<step> <path>: <reason>" (step: open folder, create, write,
// sync, replace); callers put their own subject in front.
Error write_private_file(const std::filesystem::path& file, std::string_view bytes,
                         mode_t mode = 0600);

}  // namespace tv::platform
