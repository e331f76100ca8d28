#pragma once
// Naming and writing a saved identification QR code.
#include <string>
#include <string_view>

#include "controllers/Auth/user.h"
#include "internal/core/error.h"

namespace tv::app {

// "<stem>-tromtag-dark.png" (or "-light"): the stem is the user's tag,
// trimmed; without one "<first>-<last>" trimmed when either name is there;
// else "tromvale". Blanks become "-" and the stem is lower-cased.
std::string identificationQRFileName(bool dark, const auth::User& user);

// The path a chosen one is written to: trimmed, kept when it ends in ".png"
// in any case, else with ".png" appended. `appended` tells which.
std::string qrImagePath(std::string_view chosen, bool& appended);

// Creates or truncates `path` with mode 0644 (less the umask) and writes
// `bytes`; "open <path>: ..." or "write <path>: ..." on failure. A path that
// names anything but a regular file (FIFO, device, directory) is refused at
// once with "open <path>: not a regular file".
Error writeQRImageFile(const std::string& path, std::string_view bytes);

}  // namespace tv::app
