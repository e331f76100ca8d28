#pragma once
// For a test program that runs libnotify (or other GLib code) on threads:
// GLib and libnotify are not built with ThreadSanitizer, so their own
// locking (futexes inside GLib) is invisible to it and their internals are
// left out of the race reports. Races in this program's code are still
// reported. Include from exactly one source file of the test program.

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libnotify.so.4\n"
         "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n";
}
