/*
 * Builds the avatar test images once per test program. It writes an embedded Pillow script into a
 * fresh temporary folder, then runs that script and the WebP encoders as shell commands. The
 * folder, or the first reason the images could not be made, lives in one function-local static
 * whose destructor removes the folder at exit. image() reads files from that folder and makes the
 * two large ones on demand. decodePNG and riffChunk let tests inspect encoder output without using
 * the program's own readers.
 */
#include "internal/notifications/tests/test_images.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tv::notifications::testing {
namespace fs = std::filesystem;
namespace {

// Called with only the folder, the script writes the base set. Called with extra file names, it
// writes just those large images, which image() asks for one at a time.
constexpr const char* kPillowScript = R"PY(
import sys
from PIL import Image
out = sys.argv[1]
def quad(alpha):
    im = Image.new("RGBA", (64, 48))
    px = im.load()
    for y in range(48):
        for x in range(64):
            if y < 24:
                px[x, y] = (255, 0, 0, 255) if x < 32 else (0, 255, 0, 0 if alpha else 255)
            else:
                px[x, y] = (0, 0, 255, 255) if x < 32 else (255, 255, 255, 255)
    return im
q = quad(False).convert("RGB")
p = quad(False).convert("RGB").quantize(colors=4)
green = p.getpixel((40, 4))
wanted = sys.argv[2:]
if "frames.gif" in wanted:
    frames = [Image.new("P", (64, 48), color=i % 200) for i in range(300)]
    for f in frames:
        f.putpalette([v for i in range(256) for v in (i, 255 - i, 0)])
    p.save(out + "/frames.gif", save_all=True, append_images=frames[1:], duration=20, loop=0)
if "side4096.png" in wanted:
    Image.new("RGB", (4096, 4096), (200, 100, 50)).save(out + "/side4096.png")
if not wanted:
    q.save(out + "/quad.png")
    quad(True).save(out + "/quad_rgba.png")
    q.save(out + "/quad.jpg", quality=95)
    q.convert("L").save(out + "/quad_gray.jpg", quality=95)
    q.save(out + "/quad.bmp")
    p.save(out + "/quad.gif", transparency=green, interlace=True)
    Image.new("RGBA", (64, 48), (10, 20, 30, 255)).save(out + "/frame2.png")
    Image.new("RGB", (4097, 1), (1, 2, 3)).save(out + "/wide4097.png")
    Image.new("RGB", (1, 4097), (1, 2, 3)).save(out + "/tall4097.jpg")
    Image.new("P", (4097, 1)).save(out + "/wide4097.gif")
)PY";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Made {
  fs::path dir;
  std::string error;
  // Runs when the static in made() is destroyed at program exit; errors from the removal are
  // ignored.
  ~Made() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Output is discarded; success means the shell command exited with status 0.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const Made& made() {
  // Built on the first call under the language's thread-safe static initialisation. A failure is
  // kept in error rather than thrown, so every later image() call reports the same reason.
  static const Made m = [] {
    Made r;
    if (!missingTools().empty()) {
      r.error = missingTools();
      return r;
    }
    std::string tmpl = (fs::temp_directory_path() / "tv-avatar-images-XXXXXX").string();
    // mkdtemp creates the folder and replaces the trailing XXXXXX in place, so tmpl then holds its
    // path.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      r.error = "no scratch folder";
      return r;
    }
    r.dir = tmpl;
    const std::string d = r.dir.string();
    std::ofstream(r.dir / "make.py") << kPillowScript;
    // The Python script must run first, because the cwebp and img2webp commands read the PNGs it
    // writes. The first failing command stops the rest.
    const std::string cmds[] = {
        "/usr/bin/python3 " + d + "/make.py " + d,
        "cwebp -quiet -q 90 " + d + "/quad.png -o " + d + "/quad_lossy.webp",
        "cwebp -quiet -lossless " + d + "/quad.png -o " + d + "/quad_lossless.webp",
        "cwebp -quiet -q 90 -exact " + d + "/quad_rgba.png -o " + d + "/quad_alpha.webp",
        "cwebp -quiet -q 90 " + d + "/wide4097.png -o " + d + "/wide4097.webp",
        "img2webp -lossy -q 90 " + d + "/quad_rgba.png " + d + "/frame2.png -o " + d + "/anim_alpha.webp",
        "img2webp -lossless " + d + "/quad_rgba.png " + d + "/frame2.png -o " + d + "/anim_lossless.webp",
    };
    for (const std::string& c : cmds) {
      if (!run(c)) {
        r.error = "failed: " + c;
        return r;
      }
    }
    return r;
  }();
  return m;
}

}  // namespace

std::string missingTools() {
  for (const char* tool : {"cwebp", "img2webp"}) {
    if (!run(std::string("command -v ") + tool)) return std::string("needs ") + tool + " (package webp)";
  }
  if (!run("/usr/bin/python3 -c 'import PIL'")) return "needs python3-pil";
  return "";
}

std::string image(std::string_view name) {
  const Made& m = made();
  EXPECT_EQ(m.error, "") << "test images";
  if (!m.error.empty()) return "";
  // The two large ones only for the tests that ask for them.
  if (name == "side4096.png" || name == "frames.gif") {
    // The lock keeps two tests that ask at the same time from running the script twice. The
    // existence check means each large file is made only once.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (!fs::exists(m.dir / name)) {
      EXPECT_TRUE(run("/usr/bin/python3 " + (m.dir / "make.py").string() + " " + m.dir.string() + " " +
                      std::string(name)));
    }
  }
  std::string bytes = readFile(m.dir / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

Pixel DecodedPNG::at(std::uint32_t x, std::uint32_t y) const {
  // Four bytes per pixel, with rows packed without padding as decodePNG requests them. An index
  // past the buffer yields an all-zero pixel.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  if (i + 3 >= rgba.size()) return {};
  return {static_cast<std::uint8_t>(rgba[i]), static_cast<std::uint8_t>(rgba[i + 1]),
          static_cast<std::uint8_t>(rgba[i + 2]), static_cast<std::uint8_t>(rgba[i + 3])};
}

DecodedPNG decodePNG(std::string_view bytes) {
  DecodedPNG out;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return out;
  // The output format is set after the header is read and before the size is computed, so
  // PNG_IMAGE_SIZE covers RGBA at four bytes per pixel.
  img.format = PNG_FORMAT_RGBA;
  std::string buf(PNG_IMAGE_SIZE(img), '\0');
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&img);
    return out;
  }
  out.width = img.width;
  out.height = img.height;
  out.rgba = std::move(buf);
  return out;
}

std::string riffChunk(std::string_view file, std::string_view tag) {
  // Each chunk header is a four-byte tag and a little-endian four-byte size, and a chunk of odd
  // size is followed by one pad byte. For example, a chunk of size 5 at offset 12 puts the next
  // header at 12 + 8 + 5 + 1 = 26. A size larger than the file is clamped by substr.
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<std::uint8_t>(file[at + 4 + i]);
    if (file.substr(at, 4) == tag) return std::string(file.substr(at + 8, size));
    at += 8 + size + (size & 1);
  }
  return "";
}

}  // namespace tv::notifications::testing
