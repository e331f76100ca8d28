#pragma once
// Cancellable browse requests. Views the user leaves quickly (the attachment
// list and its counts, an attachment download, a drive reference download)
// name each call with an ID of their own under the query key "_request_id"
// and cancel it by that ID when they leave. The registry gives each such
// call a context limited to 15 s, cancels it when it is abandoned or when a
// newer call with the same ID starts, and remembers a cancellation that
// arrives before its call for up to a minute.
//
// One registry serves the whole process (process()) and is never emptied by
// a sign-out; tests make their own on a FakeClock. One lock guards both
// tables; under it only table work is done and cancel functions run, which
// never block.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/context.h"

namespace tv::app {

using BrowseQuery = std::map<std::string, std::string>;

// The query key that carries a browse call's ID; never sent on.
inline constexpr std::string_view kBrowseRequestIDKey = "_request_id";

// One registered call: the cancel function of its context.
struct nativeBrowseRequest {
  CancelFunc cancel;
};

class BrowseRequestRegistry;

// A started browse call: its context, the query without "_request_id", and
// the release, which runs when the handle is destroyed (or on release()),
// so every way out of the operation releases it. Move-only.
class BrowseRequest {
 public:
  BrowseRequest() = default;
  BrowseRequest(BrowseRequest&& other) noexcept;
  BrowseRequest& operator=(BrowseRequest&& other) noexcept;
  BrowseRequest(const BrowseRequest&) = delete;
  BrowseRequest& operator=(const BrowseRequest&) = delete;
  ~BrowseRequest() { release(); }

  const Context& context() const { return ctx_; }
  const BrowseQuery& query() const { return query_; }
  const std::string& id() const { return id_; }

  // Cancels the call's context, then forgets the call in the registry when
  // the entry under its ID is still this call. Runs once.
  void release();

 private:
  friend class BrowseRequestRegistry;
  BrowseRequestRegistry* registry_ = nullptr;
  std::shared_ptr<nativeBrowseRequest> entry_;
  Context ctx_;
  BrowseQuery query_;
  std::string id_;
};

class BrowseRequestRegistry {
 public:
  static constexpr std::chrono::seconds kCallLimit{15};
  static constexpr std::chrono::seconds kMarkLife{60};
  static constexpr std::size_t kMaxMarks = 256;
  static constexpr std::size_t kMaxIDBytes = 128;

  // Marks age on `clock`'s monotonic reading.
  explicit BrowseRequestRegistry(Clock& clock) : clock_(clock) {}
  BrowseRequestRegistry(const BrowseRequestRegistry&) = delete;
  BrowseRequestRegistry& operator=(const BrowseRequestRegistry&) = delete;

  // The process's registry, on the real clock; it lives as long as the
  // process.
  static BrowseRequestRegistry& process();

  // Starts a call under `parent` (a background context when it has none):
  // a context with a 15 s deadline, the query without "_request_id", and
  // for an ID of 1 to 128 bytes (taken as given) its registration. A
  // cancellation mark younger than a minute cancels the call at once and is
  // consumed; an older call with the same ID is cancelled and replaced.
  BrowseRequest start(const Context& parent, const BrowseQuery* query);

  // Cancels the call registered under `id`; without one, remembers the
  // cancellation for the next call with that ID (at most 256 marks, swept
  // of those a minute old or older first; a full set drops it). An empty
  // ID or one longer than 128 bytes does nothing.
  void cancel(std::string_view id);

  // What the tables hold, for tests.
  std::size_t activeCount() const;
  std::size_t markCount() const;

 private:
  friend class BrowseRequest;
  void forget(const std::string& id, const nativeBrowseRequest* entry);

  Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<nativeBrowseRequest>, std::less<>> active_;  // guarded by mu_
  std::map<std::string, Duration, std::less<>> marks_;                              // guarded by mu_
};

}  // namespace tv::app
