// The install step's URL-scheme registration: writes the tromvale:// desktop
// entry for <program> into <data home>/applications and makes it the
// desktop's handler for the scheme. scripts/run.sh runs it with
// --development for the built program (an entry of its own, beside an
// installed program's); the end-to-end tests run it against a private data
// home. With --entry it only writes the entry's text to standard output, for
// the package, which installs the entry itself.
// Usage: register-url-scheme [--development] <data home> <program>
//        register-url-scheme --entry <program>
#include <cstdio>
#include <string_view>

#include "platform/system/url_scheme.h"

int main(int argc, char** argv) {
  const bool development = argc == 4 && std::string_view(argv[1]) == "--development";
  if (argc != 3 && !development) {
    std::fprintf(stderr, "usage: %s [--development] <data home> <program>\n       %s --entry <program>\n", argv[0],
                 argv[0]);
    return 2;
  }
  if (!development && std::string_view(argv[1]) == "--entry") {
    tv::platform::DesktopEntryText entry = tv::platform::desktop_entry_text(argv[2]);
    if (entry.error) {
      std::fprintf(stderr, "%s\n", entry.error.message().c_str());
      return 1;
    }
    std::fwrite(entry.text.data(), 1, entry.text.size(), stdout);
    return 0;
  }
  tv::platform::SchemeRegistration registration;
  registration.data_home = argv[development ? 2 : 1];
  registration.executable = argv[development ? 3 : 2];
  if (development) registration.kind = tv::platform::DesktopEntryKind::kDevelopment;
  tv::platform::SchemeRegistrationResult r = tv::platform::register_url_scheme(registration);
  for (const auto& note : r.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (r.error) {
    std::fprintf(stderr, "%s\n", r.error.message().c_str());
    return 1;
  }
  return 0;
}
