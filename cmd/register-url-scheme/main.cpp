// The install step's URL-scheme registration: writes the tromvale:// desktop
// entry for <program> into <data home>/applications and makes it the
// desktop's handler for the scheme. scripts/run.sh runs it for the built
// program; the end-to-end tests run it against a private data home. With
// --entry it only writes the entry's text to standard output, for the
// package, which installs the entry itself.
// Usage: register-url-scheme <data home> <program>
//        register-url-scheme --entry <program>
#include <cstdio>
#include <string_view>

#include "platform/system/url_scheme.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data home> <program>\n       %s --entry <program>\n", argv[0], argv[0]);
    return 2;
  }
  if (std::string_view(argv[1]) == "--entry") {
    tv::platform::DesktopEntryText entry = tv::platform::desktop_entry_text(argv[2]);
    if (entry.error) {
      std::fprintf(stderr, "%s\n", entry.error.message().c_str());
      return 1;
    }
    std::fwrite(entry.text.data(), 1, entry.text.size(), stdout);
    return 0;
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
