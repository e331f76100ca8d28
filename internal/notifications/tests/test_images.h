#pragma once
// Avatar test images from encoders independent of the program: Pillow for
// PNG, JPEG, GIF and BMP, libwebp's cwebp and img2webp for WebP. Made once
// per test program, in a folder of its own, removed at exit; the two large
// ones (side4096.png, frames.gif) on first use. Servers' handlers take
// images made before they run: making them can take seconds.
//
// The picture: 64 by 48 pixels in four quadrants, red top left, green top
// right (transparent in the "_rgba" forms), blue bottom left, white bottom
// right.
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::notifications::testing {

// The bytes of a made image ("quad.png", "anim_alpha.webp", ...), or "" with
// a test failure when it was not made. Names: quad.png, quad_rgba.png,
// quad.jpg, quad_gray.jpg, quad.gif (interlaced, green transparent),
// frames.gif (300 frames), quad.bmp, quad_lossy.webp, quad_lossless.webp,
// quad_alpha.webp, anim_alpha.webp, anim_lossless.webp, and the size cases
// side4096.png, wide4097.png, tall4097.jpg, wide4097.gif, wide4097.webp.
std::string image(std::string_view name);

// Why the images cannot be made here ("" when they can).
std::string missingTools();

// One pixel of a decoded PNG.
struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};
struct DecodedPNG {
  std::uint32_t width = 0, height = 0;
  std::string rgba;  // empty when the bytes are no PNG
  Pixel at(std::uint32_t x, std::uint32_t y) const;
};
// Decodes with libpng's own simplified reader.
DecodedPNG decodePNG(std::string_view bytes);

// The first chunk tagged `tag` in a RIFF container's body (from byte 12),
// or "" (the test's own reader, not the program's).
std::string riffChunk(std::string_view file, std::string_view tag);

}  // namespace tv::notifications::testing
