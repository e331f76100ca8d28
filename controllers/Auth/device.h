#pragma once
// The device headers that sign-in, refresh, second-factor, multi-factor and
// device-management calls carry, so the account service can recognise this
// computer. The operating-system and processor names are the build's
// (configs/device_platform.h), used both in the device identifier's digest
// and in the User-Agent.
#include <string>
#include <string_view>

#include "internal/net/http.h"

namespace tv::auth {

// The computer's host name, or "Desktop" when it cannot be read, is empty or
// holds control characters (it goes into a header).
std::string deviceName();

// "desktop:" + SHA-256 hex of "<device name>:<os>:<arch>".
std::string deviceID(std::string_view device_name);

// Sets "X-Tromvale-Client-Type", "X-Tromvale-Client-Name",
// "X-Tromvale-Device-Name", "X-Tromvale-Device-ID" and "User-Agent",
// replacing earlier values. Nothing happens for an absent request.
void setClientMetadataHeaders(net::Request* request);
void setClientMetadataHeaders(net::Request* request, std::string_view device_name);

}  // namespace tv::auth
