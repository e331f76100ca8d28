#pragma once
// libpulse and libsndfile, loaded with the first sound played rather than
// linked: with them come a dozen codec and sound-server libraries whose
// loading and relocation held about 1.1 MiB and 20 ms of every start-up,
// most of which never play a sound. Only the audio output's sources use
// these tables.
#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include "internal/core/error.h"

namespace tv::platform {

#define TV_PULSE_FUNCTIONS(X)                                                                                  \
  X(pa_threaded_mainloop_new)                                                                                  \
  X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_free)                      \
  X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait)                     \
  X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_get_api)                                               \
  X(pa_context_new) X(pa_context_connect) X(pa_context_disconnect) X(pa_context_unref)                         \
  X(pa_context_get_state) X(pa_context_set_state_callback) X(pa_context_errno)                                 \
  X(pa_stream_new) X(pa_stream_connect_playback) X(pa_stream_disconnect) X(pa_stream_unref)                    \
  X(pa_stream_get_state) X(pa_stream_set_state_callback) X(pa_stream_set_write_callback) X(pa_stream_write)    \
  X(pa_stream_drain) X(pa_operation_unref) X(pa_sample_spec_valid) X(pa_strerror)

#define TV_SNDFILE_FUNCTIONS(X) X(sf_open_fd) X(sf_readf_float) X(sf_error) X(sf_strerror) X(sf_close)

#define TV_AUDIO_FUNCTION_FIELD(name) decltype(&::name) name = nullptr;

struct PulseLibrary {
  TV_PULSE_FUNCTIONS(TV_AUDIO_FUNCTION_FIELD)
};
struct SndfileLibrary {
  TV_SNDFILE_FUNCTIONS(TV_AUDIO_FUNCTION_FIELD)
};

#undef TV_AUDIO_FUNCTION_FIELD

// Each loads its library once per process: the error when it or one of its
// functions is missing (the same error every time).
const Error& load_pulse();
const Error& load_sndfile();
// The loaded functions; only after the load succeeded.
const PulseLibrary& pulse();
const SndfileLibrary& sndfile();

}  // namespace tv::platform
