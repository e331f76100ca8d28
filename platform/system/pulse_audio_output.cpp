// The audio output on a PulseAudio server: one context on a threaded main
// loop, one playback stream per sound at the sound's own rate. The server
// resamples each stream to its device and mixes streams that overlap.
//
// Every call into libpulse holds the main loop's lock; the callbacks run on
// the main loop's thread with that lock held. A sound's data belongs to its
// stream's job, which the stream's end (drained, failed or cut off with the
// connection) frees.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/text/format.h"
#include "platform/system/audio_libraries.h"
#include "platform/system/audio_output.h"

namespace tv::platform {
namespace {

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pulse().pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pulse().pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One queued sound: its samples, how far they were written, and whether the
// main loop owns it (after play returned).
struct Job {
  pa_threaded_mainloop* loop = nullptr;
  pa_stream* stream = nullptr;
  std::vector<float> samples;
  std::size_t written = 0;  // bytes
  bool draining = false;
  bool handedOver = false;
};

std::size_t byteSize(const Job& job) { return job.samples.size() * sizeof(float); }

void freeJob(Job* job) {
  pulse().pa_stream_set_state_callback(job->stream, nullptr, nullptr);
  pulse().pa_stream_set_write_callback(job->stream, nullptr, nullptr);
  pulse().pa_stream_unref(job->stream);
  delete job;
}

void onDrained(pa_stream* stream, int, void*) { pulse().pa_stream_disconnect(stream); }

void onWritable(pa_stream* stream, std::size_t nbytes, void* userdata) {
  auto* job = static_cast<Job*>(userdata);
  const std::size_t left = byteSize(*job) - job->written;
  const std::size_t n = std::min(nbytes, left);
  if (n > 0) {
    const auto* bytes = reinterpret_cast<const char*>(job->samples.data()) + job->written;
    if (pulse().pa_stream_write(stream, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    job->written += n;
  }
  if (job->written == byteSize(*job) && !job->draining) {
    // Everything is on the server: once it played out the stream ends.
    job->draining = true;
    pulse().pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (pa_operation* op = pulse().pa_stream_drain(stream, onDrained, nullptr)) pulse().pa_operation_unref(op);
  }
}

void onStreamState(pa_stream* stream, void* userdata) {
  auto* job = static_cast<Job*>(userdata);
  const pa_stream_state_t state = pulse().pa_stream_get_state(stream);
  if (job->handedOver && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
    freeJob(job);
    return;
  }
  pulse().pa_threaded_mainloop_signal(job->loop, 0);
}

void onContextState(pa_context*, void* userdata) {
  pulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

class PulseAudioOutput final : public AudioOutput {
 public:
  explicit PulseAudioOutput(std::string name) : name_(std::move(name)) {}

  ~PulseAudioOutput() override {
    if (loop_ == nullptr) return;
    {
      LoopLock lock(loop_);
      dropContext();
    }
    pulse().pa_threaded_mainloop_stop(loop_);
    pulse().pa_threaded_mainloop_free(loop_);
  }

  Error connect() override {
    std::lock_guard calls(mu_);
    return connectLocked();
  }

  Error play(Sound sound) override {
    if (const Error& err = load_pulse()) return err;
    std::lock_guard calls(mu_);
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sound.sample_rate),
                        static_cast<std::uint8_t>(sound.channels)};
    if (sound.sample_rate <= 0 || sound.channels <= 0 || sound.channels > static_cast<int>(PA_CHANNELS_MAX) ||
        pulse().pa_sample_spec_valid(&format) == 0) {
      return Error(text::sprintf("audio output: unsupported format rate=%d channels=%d", sound.sample_rate,
                                 sound.channels));
    }
    if (sound.samples.empty()) return Error();
    // A connection the server dropped (a restart) shows only when a stream
    // on it fails: then the connection is made again once.
    for (int attempt = 0;; ++attempt) {
      if (Error err = connectLocked()) return err;
      LoopLock lock(loop_);
      auto* job = new Job{loop_, nullptr, std::move(sound.samples)};
      job->stream = pulse().pa_stream_new(ctx_, "sound", &format, nullptr);
      if (job->stream == nullptr) {
        const Error err = contextError("audio output: stream");
        sound.samples = std::move(job->samples);
        delete job;
        if (attempt == 0 && pulse().pa_context_get_state(ctx_) != PA_CONTEXT_READY) continue;
        return err;
      }
      pulse().pa_stream_set_state_callback(job->stream, onStreamState, job);
      pulse().pa_stream_set_write_callback(job->stream, onWritable, job);
      // The whole sound is asked for before playback starts (the server
      // caps it), so a busy machine does not break it up.
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(std::min<std::size_t>(byteSize(*job), UINT32_MAX / 2));
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      pa_stream_state_t state = PA_STREAM_FAILED;
      if (pulse().pa_stream_connect_playback(job->stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) == 0) {
        for (;;) {
          state = pulse().pa_stream_get_state(job->stream);
          if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state)) break;
          pulse().pa_threaded_mainloop_wait(loop_);
        }
      }
      if (state == PA_STREAM_READY) {
        job->handedOver = true;
        return Error();
      }
      const Error err = contextError("audio output: stream");
      pulse().pa_stream_disconnect(job->stream);
      sound.samples = std::move(job->samples);
      freeJob(job);
      if (attempt == 0 && pulse().pa_context_get_state(ctx_) != PA_CONTEXT_READY) continue;
      return err;
    }
  }

 private:
  Error contextError(std::string_view what) const {
    return Error(text::sprintf("%s: %s", what, pulse().pa_strerror(pulse().pa_context_errno(ctx_))));
  }

  // Under the loop lock.
  void dropContext() {
    if (ctx_ == nullptr) return;
    pulse().pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pulse().pa_context_disconnect(ctx_);
    pulse().pa_context_unref(ctx_);
    ctx_ = nullptr;
  }

  Error connectLocked() {
    if (const Error& err = load_pulse()) return err;
    if (loop_ == nullptr) {
      loop_ = pulse().pa_threaded_mainloop_new();
      if (loop_ == nullptr) return Error("audio output: cannot create the PulseAudio main loop");
      if (pulse().pa_threaded_mainloop_start(loop_) < 0) {
        pulse().pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return Error("audio output: cannot start the PulseAudio main loop");
      }
    }
    LoopLock lock(loop_);
    if (ctx_ != nullptr && pulse().pa_context_get_state(ctx_) == PA_CONTEXT_READY) return Error();
    dropContext();
    ctx_ = pulse().pa_context_new(pulse().pa_threaded_mainloop_get_api(loop_), name_.c_str());
    if (ctx_ == nullptr) return Error("audio output: cannot create a PulseAudio context");
    pulse().pa_context_set_state_callback(ctx_, onContextState, loop_);
    // Never starts a server of its own.
    if (pulse().pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      const Error err = contextError("audio output: connect");
      dropContext();
      return err;
    }
    for (;;) {
      const pa_context_state_t state = pulse().pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) return Error();
      if (!PA_CONTEXT_IS_GOOD(state)) {
        const Error err = contextError("audio output: connect");
        dropContext();
        return err;
      }
      pulse().pa_threaded_mainloop_wait(loop_);
    }
  }

  const std::string name_;
  std::mutex mu_;  // one connect or play at a time
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;  // loop lock
};

}  // namespace

std::shared_ptr<AudioOutput> pulse_audio_output(std::string application_name) {
  return std::make_shared<PulseAudioOutput>(std::move(application_name));
}

}  // namespace tv::platform
