#pragma once
// A child started with posix_spawn inherits this process's signal mask and
// the signals it ignores (SIGPIPE, for one): a program that expects the
// defaults would run with them blocked or ignored.
#include <spawn.h>

namespace tv {

// Sets `attr` to start the child with no signal blocked and every signal at
// its default action. Returns the flags that apply this, for the caller to
// combine with its own in posix_spawnattr_setflags.
short reset_child_signals(posix_spawnattr_t& attr);

}  // namespace tv
