#pragma once
// A text buffer its thread keeps from one use to the next, so that writing a
// payload once the buffer has grown allocates nothing. A use that begins
// while the thread's buffer is still taken (a sink that emits again while it
// holds a lent payload) gets a buffer of its own. Each Tag names a buffer of
// its own per thread; one grown past KeepBytes is not kept.
#include <cstddef>
#include <string>

namespace tv::text {

template <class Tag, std::size_t KeepBytes = 64 * 1024>
class ThreadBuffer {
 public:
  ThreadBuffer() {
    if (!inUse_) {
      inUse_ = true;
      buffer_ = &kept_;
    }
  }
  ~ThreadBuffer() {
    if (buffer_ != &kept_) return;
    if (kept_.size() > KeepBytes) std::string().swap(kept_);
    inUse_ = false;
  }
  ThreadBuffer(const ThreadBuffer&) = delete;
  ThreadBuffer& operator=(const ThreadBuffer&) = delete;

  std::string& get() { return *buffer_; }

 private:
  static inline thread_local std::string kept_;
  static inline thread_local bool inUse_ = false;
  std::string own_;
  std::string* buffer_ = &own_;
};

}  // namespace tv::text
