// The first frame of an animated WebP. libwebp's still-image decoder refuses
// animations, so the first ANMF frame is cut out of the RIFF container and
// wrapped into a still file of its own. All numbers are little-endian.
#include <webp/decode.h>

#include <limits>

#include "internal/notifications/avatar_image.h"
#include "internal/text/format.h"

namespace tv::notifications {
namespace {

// Reads three bytes at `at` as a little-endian number, so the caller must have checked that at + 2
// lies inside `b`; for example the bytes 3f 00 00 give 63.
std::uint32_t le24(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return le24(b, at) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// Appends the low `bytes` bytes of `v`, lowest first, and drops any higher bytes; v = 0x1234 with
// bytes = 3 appends 34 12 00.
void putLE(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

OrError<WebPChunk> readAvatarWebPChunk(std::string_view bytes, std::int64_t offset) {
  // `offset` is checked against the size before it is subtracted, so the unsigned subtraction
  // cannot wrap; fewer than 8 bytes left means not even a tag and size field fit.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes.size() || bytes.size() - offset < 8) {
    return Error("WebP chunk header is truncated");
  }
  const std::size_t at = static_cast<std::size_t>(offset);
  const std::uint64_t size = le32(bytes, at + 4);
  // The span covers the 8-byte header, the payload and one pad byte when the payload size is odd,
  // so a 3-byte payload spans 12 bytes. The arithmetic is 64-bit, so a size of 0xffffffff cannot
  // wrap and is caught by the next check.
  const std::uint64_t span = 8 + size + (size & 1);
  if (span > bytes.size() - at) return Error("WebP chunk exceeds its container");
  // The pad byte lies inside the checked span, so reading it is in bounds; a pad byte that is not
  // zero is refused.
  if ((size & 1) != 0 && bytes[at + 8 + size] != 0) return Error("WebP chunk has invalid padding");
  WebPChunk c;
  c.tag = std::string(bytes.substr(at, 4));
  c.payload = bytes.substr(at + 8, size);
  c.next = offset + static_cast<std::int64_t>(span);
  return c;
}

OrError<std::string> buildStandaloneWebPFrame(std::string_view frame, std::uint32_t width, std::uint32_t height) {
  bool alpha = false, image = false;
  // The order of the chunks is enforced as they are read. The accepted layouts are an optional
  // ALPH followed by exactly one "VP8 ", or a VP8L alone. An ALPH after any image chunk, a second
  // "VP8 ", a VP8L after anything else, or any other tag is refused. An empty frame ends with "no
  // image data".
  for (std::int64_t at = 0; static_cast<std::size_t>(at) < frame.size();) {
    OrError<WebPChunk> c = readAvatarWebPChunk(frame, at);
    if (!c.ok()) return text::errorf("invalid WebP animation frame: %w", c.err);
    const std::string& tag = c.value.tag;
    if (tag == "ALPH") {
      if (alpha || image) return Error("invalid WebP animation alpha frame");
      alpha = true;
    } else if (tag == "VP8 ") {
      if (image) return Error("invalid WebP animation image frame");
      image = true;
    } else if (tag == "VP8L") {
      if (alpha || image) return Error("invalid WebP animation lossless frame");
      image = true;
    } else {
      return text::errorf("unsupported WebP animation frame chunk %q", tag);
    }
    at = c.value.next;
  }
  if (!image) return Error("WebP animation frame has no image data");

  std::string body;
  // Only a frame with alpha gets a VP8X chunk. Its payload is 10 bytes: flags 0x10, three zero
  // bytes, then width - 1 and height - 1 in 24 bits each, so 64x48 is stored as 63 and 47. A frame
  // without alpha is wrapped bare.
  if (alpha) {
    body += "VP8X";
    putLE(body, 10, 4);
    body.push_back(0x10);  // alpha present; the animation bit stays clear
    putLE(body, 0, 3);
    putLE(body, width - 1, 3);
    putLE(body, height - 1, 3);
  }
  // The RIFF size field counts the 4 bytes of "WEBP" plus everything after it, and it must fit in
  // 32 bits.
  if (body.size() + frame.size() + 4 > std::numeric_limits<std::uint32_t>::max()) {
    return Error("WebP animation frame is too large");
  }
  std::string out = "RIFF";
  putLE(out, static_cast<std::uint32_t>(body.size() + frame.size() + 4), 4);
  out += "WEBP";
  out += body;
  out += frame;
  return out;
}

OrError<AvatarImage> decodeAnimatedWebPFirstFrame(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") {
    return Error("invalid WebP container");
  }
  // The RIFF size field plus its 8-byte header must equal the input length exactly, so both
  // trailing bytes and missing bytes are refused.
  if (static_cast<std::uint64_t>(le32(bytes, 4)) + 8 != bytes.size()) return Error("invalid WebP container size");

  bool extended = false, animated = false;
  std::uint32_t canvasW = 0, canvasH = 0;
  std::string_view anmf;
  bool haveFrame = false;
  // Every chunk from offset 12 to the end is bounds-checked, even ones that are otherwise ignored.
  // A later VP8X overwrites the canvas read from an earlier one, and only the first ANMF is kept.
  for (std::int64_t at = 12; static_cast<std::size_t>(at) < bytes.size();) {
    OrError<WebPChunk> c = readAvatarWebPChunk(bytes, at);
    if (!c.ok()) return c.err;
    if (c.value.tag == "VP8X") {
      const std::string_view p = c.value.payload;
      if (p.size() != 10) return Error("invalid WebP extended header");
      extended = true;
      canvasW = 1 + le24(p, 4);
      canvasH = 1 + le24(p, 7);
      animated = (static_cast<std::uint8_t>(p[0]) & 0x02) != 0;
    } else if (c.value.tag == "ANMF" && !haveFrame) {
      anmf = c.value.payload;
      haveFrame = true;
    }
    at = c.value.next;
  }
  if (!extended || !animated || !haveFrame || anmf.size() < 16) {
    return Error("WebP animation has no usable frame");
  }
  // The ANMF header is 16 bytes: x and y, width - 1 and height - 1 (24 bits each), a 3-byte
  // duration and a flags byte. Only a frame at the origin and exactly the canvas size is accepted.
  const std::uint32_t x = le24(anmf, 0), y = le24(anmf, 3);
  const std::uint32_t w = 1 + le24(anmf, 6), h = 1 + le24(anmf, 9);
  if (x != 0 || y != 0 || w != canvasW || h != canvasH) {
    return Error("WebP animation first frame does not cover the canvas");
  }
  // A later VP8X may name a larger canvas than the one the header check saw:
  // the frame is held to the same limit before anything is allocated for it.
  if (w > kMaxAvatarSide || h > kMaxAvatarSide) return Error("avatar image dimensions exceed limits");

  // The frame's own chunks start after the 16-byte ANMF header.
  OrError<std::string> still = buildStandaloneWebPFrame(anmf.substr(16), w, h);
  if (!still.ok()) return text::errorf("decode WebP animation first frame: %w", still.err);
  const auto* data = reinterpret_cast<const std::uint8_t*>(still.value.data());
  int gotW = 0, gotH = 0;
  // The dimensions the decoder reports are compared with the ANMF header before the buffer is
  // sized from them, so the decoder's output matches the allocation.
  if (!WebPGetInfo(data, still.value.size(), &gotW, &gotH)) {
    return Error("decode WebP animation first frame: webp: invalid image data");
  }
  if (static_cast<std::uint32_t>(gotW) != w || static_cast<std::uint32_t>(gotH) != h) {
    return Error("decoded WebP frame dimensions do not match its header");
  }
  AvatarImage img;
  img.width = w;
  img.height = h;
  // With both sides at most 4096, the buffer is at most 4096 * 4096 * 4 bytes (64 MiB), and the
  // row stride w * 4 fits in an int.
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  if (WebPDecodeRGBAInto(data, still.value.size(), img.rgba.data(), img.rgba.size(), static_cast<int>(w * 4)) ==
      nullptr) {
    return Error("decode WebP animation first frame: webp: invalid image data");
  }
  return img;
}

}  // namespace tv::notifications
