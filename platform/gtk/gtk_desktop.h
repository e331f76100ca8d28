#pragma once
// The desktop layer over GTK 3 and WebKitGTK 4.1. This header names no GTK
// type: callers get the plain interfaces of platform/desktop.h.
#include <memory>
#include <string>

#include "internal/core/error.h"
#include "platform/assets.h"
#include "platform/desktop.h"

namespace tv::platform {

// The private scheme the embedded front end is served under; the page's root
// is kAppScheme + "://app/".
inline constexpr const char* kAppScheme = "tromvale-app";

// Initialises GTK on the calling thread, which must later call run(). Fails
// when there is no display. `assets` answers every request of the web view.
std::unique_ptr<Desktop> create_gtk_desktop(ApplicationOptions options, AssetTree assets, Error* err);

// The script the page gets at document start (exposed for tests).
std::string bridge_script(const std::string& nonce);

}  // namespace tv::platform
