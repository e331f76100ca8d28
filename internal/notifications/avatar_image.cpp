// Avatar images through the system's decoders (libpng, libjpeg, giflib,
// libwebp) and back out as PNG. Each decoder first reads only the header, so
// the size limit holds before any pixel memory is taken.
//
// libpng and libjpeg report errors by longjmp: each function that calls them
// sets its jump point before the first call and creates no object with a
// destructor after it.
#include <gif_lib.h>
// jpeglib.h needs FILE declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "internal/notifications/avatar_image.h"
#include "internal/text/format.h"

namespace tv::notifications {
namespace {

enum class Format { none, gif, png, jpeg, webp };

Format sniff(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return Format::png;
  if (b.size() >= 2 && b.substr(0, 2) == "\xff\xd8") return Format::jpeg;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::gif;
  // A RIFF container with a 4-byte size, then WEBP followed by a VP8, VP8L or VP8X chunk tag, all
  // of which begin with these seven bytes.
  if (b.size() >= 15 && b.substr(0, 4) == "RIFF" && b.substr(8, 7) == "WEBPVP8") return Format::webp;
  return Format::none;
}

bool withinLimits(std::uint32_t w, std::uint32_t h) {
  // Zero width or height is refused as well as an oversized side, so a header reporting 0 by 0
  // never reaches the pixel decode.
  return w >= 1 && h >= 1 && w <= kMaxAvatarSide && h <= kMaxAvatarSide;
}

// What a decoder gives: the size alone (header only) or the pixels too.
enum class Read { header, pixels };

// --- PNG ------------------------------------------------------------------

struct PngIO {
  // The input and read position serve decoding; out is set only when encoding.
  std::string_view in;
  std::size_t pos = 0;
  std::string* out = nullptr;
  // Holds the text pngError stores before jumping, so the caller can return it after setjmp.
  char message[256] = {};
};

void pngError(png_structp p, png_const_charp msg) {
  auto* io = static_cast<PngIO*>(png_get_error_ptr(p));
  std::snprintf(io->message, sizeof io->message, "png: %s", msg);
  // Returns to the setjmp of whichever function is running libpng and never back into libpng.
  png_longjmp(p, 1);
}
// Warnings are ignored; only errors stop a decode.
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp p, png_bytep dst, png_size_t n) {
  auto* io = static_cast<PngIO*>(png_get_io_ptr(p));
  // A read past the end becomes a png error instead of a copy; the subtraction cannot wrap,
  // because pos only grows by amounts already checked against what remains.
  if (n > io->in.size() - io->pos) png_error(p, "unexpected EOF");
  std::memcpy(dst, io->in.data() + io->pos, n);
  io->pos += n;
}

Error decodePNG(std::string_view bytes, Read read, AvatarImage& img) {
  PngIO io{bytes};
  // Created before the jump point, so a longjmp out of png_read_image skips no constructor.
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, pngError, pngWarning);
  if (png == nullptr) return Error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when pngError jumps back; that case and a failed info struct share the
  // same cleanup.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Error(io.message[0] != 0 ? io.message : "png: out of memory");
  }
  png_set_read_fn(png, &io, pngRead);
  png_read_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  if (read == Read::pixels) {
    // Together these make every input arrive as 8-bit RGBA: palette and low-depth grey are
    // expanded, 16-bit samples are cut to 8, grey is copied to RGB, and opaque alpha is added
    // where none exists.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Lets png_read_image run every interlace pass into the same rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The caller checked width and height against the limits before asking for pixels, so this
    // product stays bounded.
    img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    rows.resize(img.height);
    // Each row pointer points into the single RGBA buffer at y * width * 4; e.g. width 3 puts row
    // 2 at byte 24.
    for (std::uint32_t y = 0; y < img.height; ++y) rows[y] = img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4;
    png_read_image(png, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return Error();
}

void pngWrite(png_structp p, png_bytep src, png_size_t n) {
  // Appends each chunk libpng produces to the output string.
  static_cast<PngIO*>(png_get_io_ptr(p))->out->append(reinterpret_cast<const char*>(src), n);
}
// Nothing to flush, since output goes straight to a string.
void pngFlush(png_structp) {}

// --- JPEG -----------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[sizeof "jpeg: " + JMSG_LENGTH_MAX];  // the prefix and libjpeg's whole text
};

void jpegExit(j_common_ptr c) {
  // The cast holds because mgr is the first member, so c->err points at the whole JpegError.
  auto* e = reinterpret_cast<JpegError*>(c->err);
  char text[JMSG_LENGTH_MAX] = {};
  (*c->err->format_message)(c, text);
  std::snprintf(e->message, sizeof e->message, "jpeg: %s", text);
  std::longjmp(e->jump, 1);
}
// A warning means corrupt data (a cut-off file, a damaged scan) that
// libjpeg would paper over with grey: such a file is refused instead.
void jpegEmit(j_common_ptr c, int level) {
  // Levels of 0 and up are trace messages and are dropped.
  if (level < 0) jpegExit(c);
}

// A progressive JPEG may hold any number of scans, each one a pass over the
// whole image: past this many the file is refused rather than decoded.
constexpr int kMaxJpegScans = 256;

void jpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  // libjpeg calls this as decoding proceeds; input_scan_number is read only once is_decompressor
  // confirms the object is a decompressor.
  if (d->is_decompressor && d->input_scan_number > kMaxJpegScans) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    std::snprintf(e->message, sizeof e->message, "jpeg: too many scans");
    std::longjmp(e->jump, 1);
  }
}

Error decodeJPEG(std::string_view bytes, Read read, AvatarImage& img) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  std::vector<std::uint8_t> row;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegExit;
  err.mgr.emit_message = jpegEmit;
  err.message[0] = 0;
  // Every libjpeg error, refused warning and the scan limit land here with err.message filled.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Error(err.message);
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = jpegProgress;
  cinfo.progress = &progress;
  // The decoder reads straight from the caller's bytes without a copy.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  img.width = cinfo.image_width;
  img.height = cinfo.image_height;
  if (read == Read::pixels) {
    // Only CMYK and YCCK files are decoded as CMYK, and the loop below converts them to RGBA by
    // hand; all other color spaces come out of libjpeg as RGBA directly.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    row.resize(static_cast<std::size_t>(img.width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
      std::uint8_t* dst = img.rgba.data() + static_cast<std::size_t>(cinfo.output_scanline) * img.width * 4;
      // RGBA rows are written straight into place; CMYK rows go to the scratch row first, and dst
      // then receives the converted pixels.
      JSAMPROW rp = cmyk ? row.data() : dst;
      jpeg_read_scanlines(&cinfo, &rp, 1);
      if (!cmyk) continue;
      // Adobe's files store CMYK inverted; others store it as it is.
      const bool inverted = cinfo.saw_Adobe_marker;
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const std::uint8_t* s = row.data() + x * 4;
        // Plain CMYK gives (255 - C) * (255 - K) / 255; e.g. C = 0 and K = 51 give v = 255 and k =
        // 204, so the channel becomes 255 * 204 / 255 = 204.
        const unsigned k = inverted ? s[3] : 255 - s[3];
        for (int ch = 0; ch < 3; ++ch) {
          const unsigned v = inverted ? s[ch] : 255 - s[ch];
          dst[x * 4 + ch] = static_cast<std::uint8_t>(v * k / 255);
        }
        // CMYK has no alpha, so every converted pixel is opaque.
        dst[x * 4 + 3] = 0xff;
      }
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return Error();
}

// --- GIF ------------------------------------------------------------------

struct GifInput {
  std::string_view in;
  std::size_t pos = 0;
};

int gifRead(GifFileType* g, GifByteType* dst, int n) {
  auto* in = static_cast<GifInput*>(g->UserData);
  // Copies at most what remains and returns the count, which is 0 at the end of input.
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->in.size() - in->pos);
  std::memcpy(dst, in->in.data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

Error gifError(int code) { return Error(std::string("gif: ") + GifErrorString(code)); }

// Reads records up to the first image and decodes that one frame: the rest
// of the file (any number of frames) is never read.
Error gifFirstFrame(GifFileType* g, AvatarImage& img) {
  // The graphics control extension read last before the image sets this; -1 matches no palette
  // index.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return gifError(g->Error);
    if (type == TERMINATE_RECORD_TYPE) return Error("gif: no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return gifError(g->Error);
      // ext[0] is the block length; a block of at least 4 bytes has the transparency flag in bit 0
      // of ext[1] and the index in ext[4].
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 0x01) != 0 ? ext[4] : -1;
      }
      // Every sub-block of an extension has to be consumed before the next record can be read.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return gifError(g->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return gifError(g->Error);
    const GifImageDesc& d = g->Image;
    // The frame must lie inside the logical screen whose size the header check used; since the
    // image takes the frame's size, this keeps it within the limit.
    if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0 || d.Left + d.Width > g->SWidth ||
        d.Top + d.Height > g->SHeight) {
      return Error("gif: frame bounds larger than image bounds");
    }
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g->SColorMap;
    if (map == nullptr) return Error("gif: no color table");
    img.width = static_cast<std::uint32_t>(d.Width);
    img.height = static_cast<std::uint32_t>(d.Height);
    // Zero-filled, so pixels skipped as transparent end up fully transparent.
    img.rgba.assign(static_cast<std::size_t>(img.width) * img.height * 4, 0);
    std::vector<GifPixelType> line(img.width);
    std::vector<int> order;
    // order maps each stored line to its image row; e.g. 10 interlaced rows give 0, 8, 4, 2, 6, 1,
    // 3, 5, 7, 9.
    if (d.Interlace) {
      // The four passes of an interlaced image: every 8th row from 0, every
      // 8th from 4, every 4th from 2, every 2nd from 1.
      constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return gifError(g->Error);
      std::uint8_t* dst = img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4;
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const int index = line[x];
        // Checked before the palette lookup, since a line may hold indexes past the table.
        if (index >= map->ColorCount) return Error("gif: invalid pixel value");
        if (index == transparent) continue;  // stays transparent
        dst[x * 4] = map->Colors[index].Red;
        dst[x * 4 + 1] = map->Colors[index].Green;
        dst[x * 4 + 2] = map->Colors[index].Blue;
        dst[x * 4 + 3] = 0xff;
      }
    }
    return Error();
  }
}

Error decodeGIF(std::string_view bytes, Read read, AvatarImage& img) {
  GifInput in{bytes};
  int code = 0;
  GifFileType* g = DGifOpen(&in, gifRead, &code);
  if (g == nullptr) return gifError(code);
  // Negative screen sizes become 0, which withinLimits then refuses.
  img.width = static_cast<std::uint32_t>(std::max(0, g->SWidth));
  img.height = static_cast<std::uint32_t>(std::max(0, g->SHeight));
  Error err;
  // A header read needs only the screen size, which DGifOpen already parsed.
  if (read == Read::pixels) err = gifFirstFrame(g, img);
  // Runs on both paths; its own result is ignored, and the frame's error is returned.
  DGifCloseFile(g, &code);
  return err;
}

// --- WebP -----------------------------------------------------------------

Error webpStatus(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return Error("webp: out of memory");
    case VP8_STATUS_INVALID_PARAM: return Error("webp: invalid parameter");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return Error("webp: unsupported feature");
    case VP8_STATUS_NOT_ENOUGH_DATA: return Error("webp: not enough data");
    default: return Error("webp: invalid image data");
  }
}

Error decodeWebP(std::string_view bytes, Read read, AvatarImage& img) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures f;
  // WebPGetFeatures reads only the header, so the size is known before any pixels are allocated.
  if (VP8StatusCode s = WebPGetFeatures(data, bytes.size(), &f); s != VP8_STATUS_OK) return webpStatus(s);
  img.width = static_cast<std::uint32_t>(f.width);
  img.height = static_cast<std::uint32_t>(f.height);
  if (read == Read::header) return Error();
  // Animated files fail here, and normalizeAvatarImage then falls back to
  // decodeAnimatedWebPFirstFrame.
  if (f.has_animation) return webpStatus(VP8_STATUS_UNSUPPORTED_FEATURE);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  // The stride is width * 4; a null result means the bitstream failed to decode into the buffer.
  if (WebPDecodeRGBAInto(data, bytes.size(), img.rgba.data(), img.rgba.size(), static_cast<int>(img.width * 4)) ==
      nullptr) {
    return webpStatus(VP8_STATUS_BITSTREAM_ERROR);
  }
  return Error();
}

Error decode(Format format, std::string_view bytes, Read read, AvatarImage& img) {
  switch (format) {
    case Format::png: return decodePNG(bytes, read, img);
    case Format::jpeg: return decodeJPEG(bytes, read, img);
    case Format::gif: return decodeGIF(bytes, read, img);
    case Format::webp: return decodeWebP(bytes, read, img);
    case Format::none: break;
  }
  return Error("image: unknown format");
}

}  // namespace

// Writes img.rgba, which must hold width * height * 4 bytes, row by row as 8-bit RGBA; libpng
// errors jump back to the setjmp below, as in decodePNG.
OrError<std::string> encodeAvatarPNG(const AvatarImage& img) {
  std::string out;
  // Empty input; out is where pngWrite appends.
  PngIO io{{}, 0, &out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, pngError, pngWarning);
  if (png == nullptr) return Error("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Error(io.message[0] != 0 ? io.message : "png: out of memory");
  }
  png_set_write_fn(png, &io, pngWrite, pngFlush);
  // Level 1 trades file size for encoding speed.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    png_write_row(png, img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

OrError<std::string> normalizeAvatarImage(std::string_view bytes) {
  // Decodes twice: a header pass to check the size before any pixel memory is taken, then a full
  // pass.
  const Format format = sniff(bytes);
  AvatarImage header;
  // An Error that tests true means the decode failed.
  if (format == Format::none || decode(format, bytes, Read::header, header)) {
    return Error("avatar payload is not a supported image");
  }
  if (!withinLimits(header.width, header.height)) return Error("avatar image dimensions exceed limits");

  AvatarImage img;
  // A fresh image, so nothing from the header pass carries into the pixel decode.
  if (Error err = decode(format, bytes, Read::pixels, img)) {
    if (format != Format::webp) return text::errorf("avatar payload could not be decoded: %w", err);
    // Only WebP gets a second attempt, which takes the first frame of an animated file.
    OrError<AvatarImage> first = decodeAnimatedWebPFirstFrame(bytes);
    if (!first.ok()) return text::errorf("avatar payload could not be decoded: %w", first.err);
    img = std::move(first.value);
  }
  // Every accepted format leaves here as the same PNG encoding of the decoded RGBA.
  OrError<std::string> png = encodeAvatarPNG(img);
  if (!png.ok()) return text::errorf("avatar payload could not be normalized: %w", png.err);
  return png;
}

}  // namespace tv::notifications
