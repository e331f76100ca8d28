/*
 * Fills a spawn attribute with an empty signal mask and default actions for all signals.
 */
#include "internal/core/spawn_signals.h"

#include <signal.h>

namespace tv {

short reset_child_signals(posix_spawnattr_t& attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  return POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

}  // namespace tv
