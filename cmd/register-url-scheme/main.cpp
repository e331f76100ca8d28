// The install step's URL-scheme registration: writes the tromvale:// desktop
// entry for <program> into <data home>/applications and makes it the
// desktop's handler for the scheme. scripts/run.sh runs it for the built
// program; the end-to-end tests run it against a private data home.
// Usage: register-url-scheme <data home> <program>
#include <cstdio>

#include "platform/system/url_scheme.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data home> <program>\n", argv[0]);
    return 2;
  }
  tv::platform::SchemeRegistration registration;
  registration.data_home = argv[1];
  registration.executable = argv[2];
  tv::platform::SchemeRegistrationResult r = tv::platform::register_url_scheme(registration);
  for (const auto& note : r.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (r.error) {
    std::fprintf(stderr, "%s\n", r.error.message().c_str());
    return 1;
  }
  return 0;
}
