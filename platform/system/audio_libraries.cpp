/*
 * Loads libpulse and libsndfile at run time with dlopen, filling static function tables whose
 * fields the header's X-macros name. Each load_* runs once through call_once and keeps its Error
 * in a static, so every later call returns the first outcome; pulse() and sndfile() hand out the
 * tables.
 */
#include "platform/system/audio_libraries.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tv::platform {
namespace {

PulseLibrary pulseLib;
SndfileLibrary sndfileLib;

// Opens `soname` and fills `table` through `fill`; the error when anything
// is missing.
template <class Fill>
Error load(const char* soname, Fill fill) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
  }
  bool ok = true;
  // Resolves one symbol and casts it to the field's own pointer type; every field is looked up
  // even after one fails, and ok records whether all were found.
  auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
    ok = ok && fn != nullptr;
  };
  fill(find);
  return ok ? Error() : Error(std::string("cannot load ") + soname + ": a function is missing");
}

}  // namespace

// Expands to one find call per listed function name, targeting the field of that name in table.
#define TV_AUDIO_FIND(name) find(table.name, #name);

const Error& load_pulse() {
  static std::once_flag once;
  static Error err;
  std::call_once(once, [] {
    err = load("libpulse.so.0", [](auto& find) {
      PulseLibrary& table = pulseLib;
      TV_PULSE_FUNCTIONS(TV_AUDIO_FIND)
    });
  });
  return err;
}

const Error& load_sndfile() {
  static std::once_flag once;
  static Error err;
  std::call_once(once, [] {
    err = load("libsndfile.so.1", [](auto& find) {
      SndfileLibrary& table = sndfileLib;
      TV_SNDFILE_FUNCTIONS(TV_AUDIO_FIND)
    });
  });
  return err;
}

#undef TV_AUDIO_FIND

const PulseLibrary& pulse() { return pulseLib; }
const SndfileLibrary& sndfile() { return sndfileLib; }

}  // namespace tv::platform
