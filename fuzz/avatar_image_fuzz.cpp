// Avatar bytes from any server through the header checks, the decoders and
// the first-frame path of animated WebP, to PNG.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/notifications/avatar_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tv::notifications::normalizeAvatarImage(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
