#pragma once
// One running instance per user. The first launch claims the instance and
// listens; a later launch hands its argument list and working folder to the
// first one and then exits (with status 0: the launch was not lost, the
// running instance handles it).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace tv::platform {

struct Launch {
  std::vector<std::string> args;
  std::string working_dir;
};

// Receives each forwarded launch exactly once, in arrival order. It never
// runs on the listening thread: it runs on the channel's delivery thread, or
// wherever the caller's `post` function puts it.
using LaunchHandler = std::function<void(Launch)>;
// Hands a piece of work to the caller's queue (for example its worker pool).
using PostFunction = std::function<void(std::function<void()>)>;

enum class InstanceRole {
  primary,    // this process is the running instance; forwarded launches arrive at the handler
  secondary,  // another instance runs: exit (status 0 when it accepted this launch)
};

struct ClaimResult {
  InstanceRole role = InstanceRole::primary;
  // With `secondary`: another instance runs but did not take the launch
  // in time; this process must still not run beside it. With `primary`: no
  // other instance runs, but the channel could not be set up.
  Error error;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Claims the instance or forwards `self` to the running one. Call once.
  virtual ClaimResult claim(const Launch& self, LaunchHandler on_launch) = 0;
  // Stops listening; launches already accepted are still delivered before it
  // returns. Also done by the destructor.
  virtual void close() = 0;
};

// Limits of the forwarding channel.
inline constexpr std::size_t kMaxLaunchMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxLaunchArgs = 1024;

struct UnixInstanceOptions {
  // Folder of the socket; created 0700 and checked to be the user's own.
  std::filesystem::path runtime_dir;
  // Names the socket and lock file, e.g. "tromvale-oauth"; letters, digits,
  // '.', '-' and '_' only.
  std::string id;
  // Where launches are delivered; empty means the channel's own delivery thread.
  PostFunction post;
  // How long a second launch keeps offering its launch to the first (it
  // retries while the first is starting, ending or busy), and how long the
  // first waits for a connected peer to send its message: short, since a
  // launcher sends it as soon as it connects.
  std::chrono::milliseconds forward_timeout{5000};
  std::chrono::milliseconds read_timeout{500};
  // Peers of another user id are refused; the current user by default
  // (tests set another id to see a refusal).
  long allowed_uid = -1;
};

// A Unix socket in the user's runtime folder. The first instance holds an
// advisory lock on "<id>.lock", so a socket left behind by a crashed instance
// is recognised as stale and replaced; peers are checked with SO_PEERCRED.
std::unique_ptr<SingleInstance> make_unix_single_instance(UnixInstanceOptions options);

// Wire form of one forwarded launch, shared with the tests that speak it by
// hand: "TVL1", then the body length (4 bytes, big-endian), then the body:
// the working folder and each argument as a 4-byte big-endian length and its
// bytes, the arguments preceded by their count.
std::string encode_launch_message(const Launch& launch);

}  // namespace tv::platform
