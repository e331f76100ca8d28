#pragma once
// Avatar images as the notification cache keeps them: whatever a server sent
// (GIF, PNG, JPEG or WebP, an animated WebP included) checked and written
// again as PNG. The bytes come from outside: every size is checked before
// anything is allocated for it, a GIF is decoded only as far as its first
// frame, and an animated WebP only as far as its first frame.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/or_error.h"

namespace tv::notifications {

// The largest width and height an avatar may have, in pixels.
inline constexpr std::uint32_t kMaxAvatarSide = 4096;

// Decoded pixels: 8-bit RGBA, row after row, no padding.
struct AvatarImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The PNG form of an avatar image, or why it was refused.
OrError<std::string> normalizeAvatarImage(std::string_view bytes);

// The first frame of an animated WebP file, which must cover the canvas.
OrError<AvatarImage> decodeAnimatedWebPFirstFrame(std::string_view bytes);

// A still WebP file holding one animation frame's data (an optional ALPH
// chunk and a "VP8 " chunk, or one VP8L chunk) of the given size.
OrError<std::string> buildStandaloneWebPFrame(std::string_view frame, std::uint32_t width, std::uint32_t height);

// One chunk of a RIFF container: its tag, its payload and where the next
// chunk starts.
struct WebPChunk {
  std::string tag;
  std::string_view payload;
  std::int64_t next = 0;
};
OrError<WebPChunk> readAvatarWebPChunk(std::string_view bytes, std::int64_t offset);

// The PNG encoding of `image` at the fastest compression setting.
OrError<std::string> encodeAvatarPNG(const AvatarImage& image);

}  // namespace tv::notifications
