/*
 * Builds the headers that identify this computer to the account service: the device name, a device
 * ID derived from that name and the build's operating system and processor, a fixed client type
 * and name, and a User-Agent. The one-argument setter reads the host name on each call, while the
 * two-argument one lets a caller pass a name it already holds.
 */
#include "controllers/Auth/device.h"

#include <unistd.h>

#include <climits>

#include "configs/device_platform.h"
#include "internal/encoding/crypto.h"
#include "internal/text/format.h"

namespace tv::auth {

std::string deviceName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends the string if the
  // host name is cut short.
  if (gethostname(buf, sizeof buf - 1) != 0) return "Desktop";
  std::string name(buf);
  if (name.empty()) return "Desktop";
  for (unsigned char c : name) {
    // A single control character or DEL replaces the whole name with "Desktop" instead of being
    // stripped, because the name becomes a header value.
    if (c < 0x20 || c == 0x7f) return "Desktop";
  }
  return name;
}

std::string deviceID(std::string_view device_name) {
  // The same host name on the same build always gives the same ID. Renaming the host gives a new
  // one.
  return "desktop:" +
         encoding::sha256_hex(text::sprintf("%s:%s:%s", device_name, configs::kDeviceOS, configs::kDeviceArch));
}

void setClientMetadataHeaders(net::Request* request, std::string_view device_name) {
  if (request == nullptr) return;
  net::Headers& h = request->headers;
  h.set("X-Tromvale-Client-Type", "desktop");
  h.set("X-Tromvale-Client-Name", "Tromvale Desktop");
  h.set("X-Tromvale-Device-Name", std::string(device_name));
  h.set("X-Tromvale-Device-ID", deviceID(device_name));
  h.set("User-Agent", text::sprintf("Tromvale-Desktop/%s (%s)", configs::kDeviceOS, configs::kDeviceArch));
}

void setClientMetadataHeaders(net::Request* request) {
  if (request == nullptr) return;
  setClientMetadataHeaders(request, deviceName());
}

}  // namespace tv::auth
