#pragma once
#include <memory>

#include "internal/core/error.h"
#include "platform/desktop.h"

namespace tv::platform {

// A tray icon over libayatana-appindicator3 (StatusNotifierItem). Such
// indicators have no tooltip and no left-click event: the tooltip becomes
// the indicator's title, and activation is the secondary activation of the
// menu entry TrayOptions::activate_item names. UI thread only.
std::unique_ptr<Tray> create_indicator_tray(TrayOptions options, Error* err);

}  // namespace tv::platform
