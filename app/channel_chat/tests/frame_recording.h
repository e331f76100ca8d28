#pragma once
// Everything routed frames give, in the order it was made: the events as
// "name payload" (recorded as emitted, before the front end's rewrite, which
// would drop a payload with an unreadable account ID and so hide it), log
// lines as "log: line", and whatever the test's own links note.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shared/emitter.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::app {

class FrameRecording {
 public:
  FrameRecording()
      : emitter_([this](std::string_view name, std::span<const json::Value> payload) {
          note(std::string(name) + " " + text(payload.empty() ? nullptr : &payload.front()));
        }) {}
  FrameRecording(const FrameRecording&) = delete;
  FrameRecording& operator=(const FrameRecording&) = delete;

  static std::string text(const json::Value* v) {
    return v == nullptr ? "-" : json::to_json(*v).value_or("<unwritable>");
  }

  const Emitter& emitter() const { return emitter_; }

  // A line of the test's own, after the log lines written before it.
  void note(std::string line) {
    takeLog();
    out_.push_back(std::move(line));
  }

  // What was recorded since the last take.
  std::vector<std::string> take() {
    takeLog();
    std::vector<std::string> out = std::move(out_);
    out_.clear();
    return out;
  }

 private:
  void takeLog() {
    const std::vector<std::string> lines = log_.lines();
    for (; logged_ < lines.size(); ++logged_) out_.push_back("log: " + lines[logged_]);
  }

  text::LogCapture log_;
  std::vector<std::string> out_;
  std::size_t logged_ = 0;
  Emitter emitter_;
};

}  // namespace tv::app
