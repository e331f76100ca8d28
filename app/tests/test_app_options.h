#pragma once
// App options for tests: the in-memory credential store, so that only the
// tests about the desktop's keyring ever reach its Secret Service.
#include <memory>

#include "app/app.h"
#include "platform/system/memory_credential_store.h"

namespace tv::app {

inline App::Options memoryStoreOptions(Clock* clock = nullptr) {
  App::Options o;
  o.clock = clock;
  o.credentials = std::make_shared<platform::MemoryCredentialStore>();
  return o;
}

}  // namespace tv::app
