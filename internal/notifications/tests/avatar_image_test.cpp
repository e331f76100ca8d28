// Avatar images: what the cache keeps (a PNG of the picture, the first frame
// of an animation) and what it refuses, from images of independent encoders
// and from WebP containers built byte by byte.
#include "internal/notifications/avatar_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "internal/notifications/tests/test_images.h"

namespace tv::notifications {
namespace {

using testing::DecodedPNG;
using testing::Pixel;
using testing::decodePNG;
using testing::image;
using testing::riffChunk;

// Every test in this fixture is skipped when testing::missingTools() returns a non-empty reason.
class AvatarImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testing::missingTools(); !why.empty()) GTEST_SKIP() << why;
  }
};

// Appends the low `bytes` bytes of `v`, lowest first, as the reader expects; le(63, 3) gives 3f 00
// 00.
std::string le(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// Writes an 8-byte header (tag and size) plus the payload, and a pad byte after an odd-sized
// payload. `pad` lets a test write a pad byte that is not zero.
std::string chunk(std::string_view tag, std::string_view payload, char pad = 0) {
  std::string out = std::string(tag) + le(static_cast<std::uint32_t>(payload.size()), 4) + std::string(payload);
  if (payload.size() % 2 == 1) out.push_back(pad);
  return out;
}

// The size field counts the 4 bytes of "WEBP" plus the body, so a well-formed file's size field is
// its length minus 8.
std::string riff(std::string_view body) { return "RIFF" + le(static_cast<std::uint32_t>(body.size() + 4), 4) + "WEBP" + std::string(body); }

// flags 0x02: animation.
std::string vp8x(std::uint8_t flags, std::uint32_t w, std::uint32_t h) {
  // The flags byte, three zero bytes, then width - 1 and height - 1 in 24 bits; vp8x(0x02, 64, 48)
  // carries 3f 00 00 2f 00 00.
  return chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') + le(w - 1, 3) + le(h - 1, 3));
}

// Stores x / 2 and y / 2, width - 1, height - 1, a duration of 100 and a zero flags byte (16 bytes
// in all) before the frame data. x = 2 is stored as 1, which the reader takes as a nonzero x.
std::string anmf(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::string_view frame) {
  return chunk("ANMF", le(x / 2, 3) + le(y / 2, 3) + le(w - 1, 3) + le(h - 1, 3) + le(100, 3) + std::string(1, '\0') +
                           std::string(frame));
}

// The frame data (chunks after the 16-byte header) of a file's first ANMF.
std::string firstFrameData(std::string_view animated) { return riffChunk(animated, "ANMF").substr(16); }

// Each colour channel may differ by up to `tolerance` in either direction; alpha must match
// exactly.
bool near(Pixel p, Pixel want, int tolerance) {
  auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  return d(p.r, want.r) <= tolerance && d(p.g, want.g) <= tolerance && d(p.b, want.b) <= tolerance && p.a == want.a;
}

constexpr Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// Each file holds a 64x48 picture of four quadrants. One point is sampled in each quadrant: red at
// (8,8), green at (56,8), blue at (8,40) and white at (56,40).
TEST_F(AvatarImageTest, EveryFormatBecomesThePictureAsPNG) {
  struct Case {
    const char* file;
    int tolerance;      // lossy encoders move colours a little
    bool clearGreen;    // the green quadrant is transparent
    bool gray = false;
  } cases[] = {
      {"quad.png", 0, false},          {"quad_rgba.png", 0, true},       {"quad.jpg", 24, false},
      {"quad_gray.jpg", 24, false, true}, {"quad.gif", 0, true},         {"frames.gif", 0, false},
      {"quad_lossy.webp", 24, false},  {"quad_lossless.webp", 0, false}, {"quad_alpha.webp", 24, true},
      {"anim_alpha.webp", 24, true},   {"anim_lossless.webp", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OrError<std::string> png = normalizeAvatarImage(image(c.file));
    ASSERT_TRUE(png.ok()) << png.err.message();
    DecodedPNG got = decodePNG(png.value);
    ASSERT_EQ(got.width, 64u);
    ASSERT_EQ(got.height, 48u);
    // For the grayscale JPEG the expected colours are turned into luma with weights 299/587/114;
    // red becomes 299 * 255 / 1000 = 76 in integer arithmetic.
    auto gray = [&](Pixel p) {
      const int y = (299 * p.r + 587 * p.g + 114 * p.b) / 1000;
      return c.gray ? Pixel{std::uint8_t(y), std::uint8_t(y), std::uint8_t(y), p.a} : p;
    };
    EXPECT_TRUE(near(got.at(8, 8), gray(kRed), c.tolerance));
    EXPECT_TRUE(near(got.at(8, 40), gray(kBlue), c.tolerance));
    EXPECT_TRUE(near(got.at(56, 40), gray(kWhite), c.tolerance));
    if (c.clearGreen) {
      EXPECT_EQ(got.at(56, 8).a, 0);
    } else {
      EXPECT_TRUE(near(got.at(56, 8), gray(kGreen), c.tolerance));
    }
  }
}

// A side of exactly kMaxAvatarSide is accepted, while 4097 in either direction is refused for
// every format. A BMP, an empty payload and an HTML page are refused as unsupported.
TEST_F(AvatarImageTest, SizeLimitsAndUnsupportedImages) {
  struct Case {
    const char* file;
    const char* error;  // "" when accepted
  } cases[] = {
      {"side4096.png", ""},
      {"wide4097.png", "avatar image dimensions exceed limits"},
      {"tall4097.jpg", "avatar image dimensions exceed limits"},
      {"wide4097.gif", "avatar image dimensions exceed limits"},
      {"wide4097.webp", "avatar image dimensions exceed limits"},
      {"quad.bmp", "avatar payload is not a supported image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OrError<std::string> png = normalizeAvatarImage(image(c.file));
    // An accepted case expects an empty message, so a successful result must carry an Error whose
    // message is empty.
    EXPECT_EQ(png.err.message(), c.error);
    if (png.ok()) {
      EXPECT_EQ(decodePNG(png.value).width, 4096u);
    }
  }
  EXPECT_EQ(normalizeAvatarImage("").err.message(), "avatar payload is not a supported image");
  EXPECT_EQ(normalizeAvatarImage("<html>not found</html>").err.message(), "avatar payload is not a supported image");
}

TEST_F(AvatarImageTest, BrokenPixelDataAfterAGoodHeaderIsADecodeError) {
  for (const char* file : {"quad.png", "quad.jpg", "quad_lossless.webp"}) {
    SCOPED_TRACE(file);
    std::string bytes = image(file);
    // Dropping 40 bytes from the end leaves the header intact. The failure must then be a decode
    // error rather than "not a supported image".
    bytes.resize(bytes.size() - 40);
    OrError<std::string> png = normalizeAvatarImage(bytes);
    EXPECT_THAT(png.err.message(), ::testing::StartsWith("avatar payload could not be decoded: ")) << png.err.message();
  }
}

// Only the first frame is ever read: a 300-frame GIF cut off after its
// first few frames still gives the first frame, as the whole file does.
TEST_F(AvatarImageTest, ManyFrameGIFIsDecodedOnlyAsFarAsItsFirstFrame) {
  const std::string whole = image("frames.gif");
  ASSERT_GT(whole.size(), 20000u);
  // 4000 bytes is far short of the whole file, which is over 20000 bytes.
  OrError<std::string> cut = normalizeAvatarImage(std::string_view(whole).substr(0, 4000));
  ASSERT_TRUE(cut.ok()) << cut.err.message();
  OrError<std::string> full = normalizeAvatarImage(whole);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(decodePNG(cut.value).rgba, decodePNG(full.value).rgba);
}

TEST_F(AvatarImageTest, StandaloneFrameCarriesAnAlphaHeaderOnlyWithAlpha) {
  const std::string alphaFrame = firstFrameData(image("anim_alpha.webp"));
  OrError<std::string> still = buildStandaloneWebPFrame(alphaFrame, 64, 48);
  ASSERT_TRUE(still.ok()) << still.err.message();
  EXPECT_EQ(still.value.substr(0, 4), "RIFF");
  // The size field equals the total length minus 8.
  EXPECT_EQ(still.value.substr(4, 4), le(static_cast<std::uint32_t>(still.value.size() - 8), 4));
  EXPECT_EQ(still.value.substr(8, 4), "WEBP");
  // The 18 bytes after "WEBP" are the VP8X tag, size 10, flags 0x10, three zero bytes and 63 and
  // 47 for 64x48. The frame data follows unchanged from offset 30.
  EXPECT_EQ(still.value.substr(12, 18), "VP8X" + le(10, 4) + std::string("\x10\0\0\0", 4) + le(63, 3) + le(47, 3));
  EXPECT_EQ(still.value.substr(30), alphaFrame);

  const std::string losslessFrame = firstFrameData(image("anim_lossless.webp"));
  ASSERT_EQ(losslessFrame.substr(0, 4), "VP8L");
  OrError<std::string> plain = buildStandaloneWebPFrame(losslessFrame, 64, 48);
  ASSERT_TRUE(plain.ok());
  // A frame without an ALPH chunk gets no VP8X, so its data starts right after "WEBP" at offset
  // 12.
  EXPECT_EQ(plain.value.substr(12), losslessFrame);
}

TEST_F(AvatarImageTest, HostileAnimationContainers) {
  const std::string frame = firstFrameData(image("anim_alpha.webp"));
  // A fake 12-byte header in front of the frame data lets riffChunk pick out the payloads of its
  // ALPH and "VP8 " chunks, so frames can be rebuilt in any order.
  const std::string alph = riffChunk("RIFFxxxxWEBP" + frame, "ALPH");
  const std::string vp8 = riffChunk("RIFFxxxxWEBP" + frame, "VP8 ");
  ASSERT_FALSE(alph.empty());
  ASSERT_FALSE(vp8.empty());
  const std::string lossless = firstFrameData(image("anim_lossless.webp"));
  const std::string good = riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, frame));
  // The builders first produce a file that is accepted, so each case below fails only because of
  // its own change.
  ASSERT_TRUE(decodeAnimatedWebPFirstFrame(good).ok());

  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"short", "RIFF\0\0\0\0WEB", "invalid WebP container"},
      {"not webp", "RIFF" + le(4, 4) + "WAVE", "invalid WebP container"},
      {"trailing byte", good + "x", "invalid WebP container size"},
      {"missing byte", "RIFF" + le(static_cast<std::uint32_t>(good.size()), 4) + good.substr(8), "invalid WebP container size"},
      {"chunk past the end", riff(vp8x(0x02, 64, 48) + "ANMF" + le(1000, 4) + "abcd"), "WebP chunk exceeds its container"},
      {"cut chunk header", riff(vp8x(0x02, 64, 48) + "ANM"), "WebP chunk header is truncated"},
      {"bad padding", riff(chunk("ICCP", "abc", 1) + vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, frame)), "WebP chunk has invalid padding"},
      {"short VP8X", riff(chunk("VP8X", std::string(9, '\0')) + anmf(0, 0, 64, 48, frame)), "invalid WebP extended header"},
      {"no animation bit", riff(vp8x(0x10, 64, 48) + anmf(0, 0, 64, 48, frame)), "WebP animation has no usable frame"},
      {"no VP8X", riff(anmf(0, 0, 64, 48, frame)), "WebP animation has no usable frame"},
      {"no ANMF", riff(vp8x(0x02, 64, 48)), "WebP animation has no usable frame"},
      {"short ANMF", riff(vp8x(0x02, 64, 48) + chunk("ANMF", std::string(15, '\0'))), "WebP animation has no usable frame"},
      {"offset frame", riff(vp8x(0x02, 64, 48) + anmf(2, 0, 64, 48, frame)), "WebP animation first frame does not cover the canvas"},
      {"small frame", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 32, 48, frame)), "WebP animation first frame does not cover the canvas"},
      {"later VP8X grows the canvas", riff(vp8x(0x02, 64, 48) + vp8x(0x02, 16000, 16000) + anmf(0, 0, 16000, 16000, frame)),
       "avatar image dimensions exceed limits"},
      {"VP8L after ALPH", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, chunk("ALPH", alph) + chunk("VP8L", "x"))),
       "decode WebP animation first frame: invalid WebP animation lossless frame"},
      {"ALPH after VP8", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, chunk("VP8 ", vp8) + chunk("ALPH", alph))),
       "decode WebP animation first frame: invalid WebP animation alpha frame"},
      {"two VP8", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, chunk("VP8 ", vp8) + chunk("VP8 ", vp8))),
       "decode WebP animation first frame: invalid WebP animation image frame"},
      {"foreign chunk", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, chunk("EXIF", "ab") + chunk("VP8 ", vp8))),
       "decode WebP animation first frame: unsupported WebP animation frame chunk \"EXIF\""},
      {"alpha alone", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, chunk("ALPH", alph))),
       "decode WebP animation first frame: WebP animation frame has no image data"},
      {"frame chunk past its end", riff(vp8x(0x02, 64, 48) + anmf(0, 0, 64, 48, "VP8 " + le(999, 4))),
       "decode WebP animation first frame: invalid WebP animation frame: WebP chunk exceeds its container"},
      {"frame of another size", riff(vp8x(0x02, 32, 48) + anmf(0, 0, 32, 48, lossless)),
       "decoded WebP frame dimensions do not match its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is checked by its exact message, including the prefixes added as errors pass up
    // from the frame builder and the chunk reader.
    EXPECT_EQ(decodeAnimatedWebPFirstFrame(c.bytes).err.message(), c.error);
  }
}

TEST(AvatarWebPChunkTest, ReaderBounds) {
  // A 3-byte payload gets one pad byte: 8 + 3 + 1 = 12 bytes, so the next chunk starts at 12.
  const std::string odd = chunk("ABCD", "xyz");  // padded to 12 bytes
  OrError<WebPChunk> c = readAvatarWebPChunk(odd, 0);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value.tag, "ABCD");
  EXPECT_EQ(c.value.payload, "xyz");
  EXPECT_EQ(c.value.next, 12);
  EXPECT_EQ(readAvatarWebPChunk(odd, -1).err.message(), "WebP chunk header is truncated");
  // From offset 5 only 7 bytes are left, one short of a chunk header.
  EXPECT_EQ(readAvatarWebPChunk(odd, 5).err.message(), "WebP chunk header is truncated");
  EXPECT_EQ(readAvatarWebPChunk(odd, 100).err.message(), "WebP chunk header is truncated");
  // Without the pad byte, the span of 12 no longer fits in 11 bytes.
  EXPECT_EQ(readAvatarWebPChunk(odd.substr(0, 11), 0).err.message(), "WebP chunk exceeds its container");
  // A size of 0xffffffff is computed in 64 bits, so the span exceeds the 8-byte container instead
  // of wrapping.
  EXPECT_EQ(readAvatarWebPChunk("ABCD" + le(0xffffffffu, 4), 0).err.message(), "WebP chunk exceeds its container");
}

}  // namespace
}  // namespace tv::notifications
