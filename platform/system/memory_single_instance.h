#pragma once
// An in-process stand-in for the single-instance channel: instances made from
// one hub with the same id behave like processes of one user, so tests can
// inject second launches without sockets.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/single_instance.h"

namespace tv::platform {

class MemoryInstanceHub {
 public:
  // A new instance of the program named `id`. Launches forwarded to it are
  // delivered synchronously on the forwarding thread, unless `post` is given.
  std::unique_ptr<SingleInstance> make(std::string id, PostFunction post = {});

  // Delivers a launch to the primary of `id` as a second launch would;
  // false when no primary runs.
  bool forward(const std::string& id, const Launch& launch);

 private:
  friend class MemoryInstance;
  struct Primary {
    LaunchHandler handler;
    PostFunction post;
    const void* owner = nullptr;
  };
  std::mutex mu_;
  std::map<std::string, Primary> primaries_;
};

}  // namespace tv::platform
