#pragma once
// The direct-message image store of one sign-in: cached images of direct
// messages and the loads in progress.
namespace tv::app {

class NativeDMImageStore {
 public:
  virtual ~NativeDMImageStore() = default;
  // Disposes every entry and cancels running loads.
  virtual void close() = 0;
};

}  // namespace tv::app
