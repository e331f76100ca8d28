/*
 * Checks sniffing case by case, the kSniffLength cut-off, extension extraction, detection by table
 * and then by bytes, the essence and charset helpers, and reading a mime.types file from disk.
 * Table-driven tests loop over a local Case array and print the failing input or name with each
 * expectation.
 */
#include "controllers/http/mime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tv::http {
namespace {

using namespace std::string_literals;

// Text types always say their charset.
constexpr const char* kText = "text/plain; charset=utf-8";
// The expected strings include the charset, since the whole type is compared.
constexpr const char* kHTML = "text/html; charset=utf-8";
constexpr const char* kXML = "text/xml; charset=utf-8";

// Inputs holding zero bytes use the s suffix, so the std::string keeps its full length instead of
// stopping at the first zero.
TEST(Sniff, Table) {
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", kText},
      {"hello, world\n", kText},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\x89PNG\r\n\x1A"s, "application/octet-stream"},  // one byte short of the signature; 0x1A is binary
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"GIF87a", "image/gif"},
      {"BM\x3A\0\0\0"s, "image/bmp"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
      {"\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"  \t<!DOCTYPE html>", kHTML},
      {"<HtMl lang=en>", kHTML},
      {"<a href=x>", kHTML},
      {"<abbr>", kText},  // "<A" must be followed by a space or ">"
      {"<!-- note -->", kHTML},
      {"<br>", kHTML},
      {"\n<?xml version=\"1.0\"?>", kXML},
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7\n", kText},  // no white space skipped before a PDF signature
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFtext"s, kText},
      {"\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE\x68\0"s, "text/plain; charset=utf-16le"},
      {"ID3\x04\0\0"s, "audio/mpeg"},
      // MPEG audio frames without an ID3 tag: a header, and the next header
      // exactly one frame length further (417 bytes at 128 kbit/s, 44.1 kHz;
      // one more with the padding bit; 208 bytes for MPEG-2 at 64 kbit/s,
      // 22.05 kHz).
      {"\xFF\xFB\x90\x00"s + std::string(413, '\0') + "\xFF\xFB\x90\x00"s, "audio/mpeg"},
      {"\xFF\xFB\x92\x00"s + std::string(414, '\0') + "\xFF\xFB\x90\x00"s, "audio/mpeg"},
      {"\xFF\xF3\x80\x00"s + std::string(204, '\0') + "\xFF\xF3\x80\x00"s, "audio/mpeg"},
      {"\xFF\xFB\x92\x00"s + std::string(413, '\0') + "\xFF\xFB\x90\x00"s, "application/octet-stream"},
      {"\xFF\xFB\x90\x00"s + std::string(500, '\0'), "application/octet-stream"},   // no second frame
      {"\xFF\xFB\xE8\x00"s + std::string(600, '\0'), "application/octet-stream"},   // next frame past 512 bytes
      {"\xFF\xFF\x90\x00"s + std::string(413, '\0') + "\xFF\xFF\x90\x00"s, "application/octet-stream"},  // layer I
      {"\xFF\xFB\xF0\x00"s + std::string(413, '\0') + "\xFF\xFB\xF0\x00"s, "application/octet-stream"},  // bad bit rate
      {"OggS\0\x02"s, "application/ogg"},
      {"MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"FORM\0\0\0\0AIFFCOMM"s, "audio/aiff"},
      {"\0\0\0\x18" "ftypmp42\0\0\0\0isommp41"s, "video/mp4"},
      {"\0\0\0\x18" "ftypisom\0\0\0\0isommp41"s, "video/mp4"},  // a compatible brand
      {"\0\0\0\x18" "ftypqt  \0\0\0\0qt  qt  "s, "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "application/octet-stream"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\0\x33\x92"s, "application/x-rar-compressed"},  // RAR 5
      {"Rar!\x1A\x07\x02\0"s, "application/octet-stream"},
      {"text with a \x01 control byte"s, "application/octet-stream"},
      {"form feed \x0C and escape \x1B are text"s, kText},
  };
  for (const auto& c : cases) {
    // PrintToString shows the input escaped, so a failing binary case stays readable.
    EXPECT_EQ(sniff_content_type(c.data), c.want) << testing::PrintToString(c.data);
  }
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  std::string text(kSniffLength, 'a');
  // 512 letters and then 0x01 at index 512: the control byte lies outside the sniffed range, so
  // the result is text.
  EXPECT_EQ(sniff_content_type(text + "\x01"), kText);
  // Index 511 is the last sniffed byte, so 0x01 there makes the data binary.
  text[kSniffLength - 1] = '\x01';
  EXPECT_EQ(sniff_content_type(text), "application/octet-stream");
}

// Covers both separators, a dot only in a folder name, several dots (the last wins), a leading dot
// and a trailing dot.
TEST(Extension, FromNames) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"photo.PNG", ".png"},        {"/home/u/a.b/photo", ""},     {"C:\\dir.x\\photo", ""},
      {"archive.tar.gz", ".gz"},    {"noext", ""},                 {".hidden", ".hidden"},
      {"dir/file.", "."},           {"a\\b.JPG", ".jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.want) << c.name;
}

// A table overlaid on the built-in rows: a known extension decides whatever the bytes are, and
// unknown or absent extensions fall back to sniffing.
TEST(Detect, ExtensionTableThenSniffing) {
  MimeTable table = MimeTable::builtin();
  // The rows exercise a trailing comment, several extensions on one line, a type with its own
  // charset, a mixed-case type and a line without '/', which is ignored.
  table.add_mime_types_text("# comment\nimage/x-custom-png png   # a system override\ntext/x-thing thing th\n"
                            "text/plain txt text\ntext/csv;charset=UTF-16 csv\nText/X-Up up\nnonsense-line\n");
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
  struct Case {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
      {"PHOTO.PNG", jpeg, "image/x-custom-png"},    // the system's row wins, whatever the bytes
      {"pic.jfif", png, "image/jpeg"},              // a built-in row
      {"x.TH", "", "text/x-thing; charset=utf-8"},  // a text type registered without a charset
      {"notes.txt", "\xFF\xFEh\0"s, "text/plain; charset=utf-8"},  // the name decides, not the bytes
      {"table.csv", "", "text/csv;charset=UTF-16"},                 // a registered charset is kept
      {"a.up", "", "Text/X-Up; charset=utf-8"},
      {"empty", "", kText},                                         // an empty file without extension
      {"/tmp/some.dir/upload", jpeg, "image/jpeg"}, // dot only in a folder: sniffed
      {"upload", "plain ascii text", kText},
      {"upload.unknownext", png, "image/png"},
      {"upload", "\x01\x02"s, "application/octet-stream"},
  };
  // ".TH" is lower-cased by file_extension before lookup, and "empty" has no extension, so its
  // empty data is sniffed as text.
  for (const auto& c : cases) EXPECT_EQ(detect_mime_type(c.name, c.data, table), c.want) << c.name;

  // Without the system's rows the built-in image row answers.
  EXPECT_EQ(detect_mime_type("PHOTO.PNG", jpeg, MimeTable::builtin()), "image/png");
}

// For each type, checks the trimmed lower-case essence and that a charset is appended only to text
// types lacking one, after a trailing ';' is stripped.
TEST(Detect, EssenceAndTextCharset) {
  struct Case {
    const char* type;
    const char* essence;
    const char* with_charset;
  } cases[] = {
      {"text/plain", "text/plain", "text/plain; charset=utf-8"},
      {" Text/HTML ; Charset=UTF-8", "text/html", " Text/HTML ; Charset=UTF-8"},
      {"text/x-thing;", "text/x-thing", "text/x-thing; charset=utf-8"},
      {"text/plain; format=flowed", "text/plain", "text/plain; format=flowed; charset=utf-8"},
      {"image/PNG", "image/png", "image/PNG"},
      {"application/json", "application/json", "application/json"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mime_essence(c.type), c.essence) << c.type;
    EXPECT_EQ(with_text_charset(c.type), c.with_charset) << c.type;
  }
}

TEST(Detect, ReadsAMimeTypesFile) {
  // Writes a one-line, tab-separated file under the test temp dir, reads it through
  // with_system_file, then deletes it to exercise the missing-file path.
  std::string path = ::testing::TempDir() + "/mime.types.test";
  {
    std::ofstream out(path);
    out << "application/x-tromvale-test\ttvt\n";
  }
  MimeTable t = MimeTable::with_system_file(path);
  EXPECT_EQ(t.lookup(".tvt"), "application/x-tromvale-test");
  // ".tvt" comes from the file; ".webp" still comes from the built-in rows.
  EXPECT_EQ(t.lookup(".webp"), "image/webp");
  std::remove(path.c_str());

  // The file is gone now, so only the built-in rows remain.
  MimeTable missing = MimeTable::with_system_file(path);
  EXPECT_EQ(missing.lookup(".png"), "image/png");
  EXPECT_EQ(missing.lookup(".tvt"), "");
}

}  // namespace
}  // namespace tv::http
