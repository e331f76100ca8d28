#include "controllers/http/mime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tv::http {
namespace {

using namespace std::string_literals;

TEST(Sniff, Table) {
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", "text/plain"},
      {"hello, world\n", "text/plain"},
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
      {"  \t<!DOCTYPE html>", "text/html"},
      {"<HtMl lang=en>", "text/html"},
      {"<a href=x>", "text/html"},
      {"<abbr>", "text/plain"},  // "<A" must be followed by a space or ">"
      {"<!-- note -->", "text/html"},
      {"<br>", "text/html"},
      {"\n<?xml version=\"1.0\"?>", "text/xml"},
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7\n", "text/plain"},  // no white space skipped before a PDF signature
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFtext"s, "text/plain"},
      {"\xFE\xFF\0h"s, "text/plain"},
      {"\xFF\xFE\x68\0"s, "text/plain"},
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
      {"text with a \x01 control byte"s, "application/octet-stream"},
      {"form feed \x0C and escape \x1B are text"s, "text/plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_content_type(c.data), c.want) << testing::PrintToString(c.data);
  }
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  std::string text(kSniffLength, 'a');
  EXPECT_EQ(sniff_content_type(text + "\x01"), "text/plain");
  text[kSniffLength - 1] = '\x01';
  EXPECT_EQ(sniff_content_type(text), "application/octet-stream");
}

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

TEST(Detect, ExtensionTableThenSniffing) {
  MimeTable table = MimeTable::builtin();
  table.add_mime_types_text("# comment\nimage/x-custom-png png   # a system override\ntext/x-thing thing th\n"
                            "nonsense-line\n");
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
  struct Case {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
      {"PHOTO.PNG", jpeg, "image/x-custom-png"},    // the system's row wins, whatever the bytes
      {"pic.jfif", png, "image/jpeg"},              // a built-in row
      {"x.TH", "", "text/x-thing"},
      {"/tmp/some.dir/upload", jpeg, "image/jpeg"}, // dot only in a folder: sniffed
      {"upload", "plain ascii text", "text/plain"},
      {"upload.unknownext", png, "image/png"},
      {"upload", "\x01\x02"s, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_mime_type(c.name, c.data, table), c.want) << c.name;

  // Without the system's rows the built-in image row answers.
  EXPECT_EQ(detect_mime_type("PHOTO.PNG", jpeg, MimeTable::builtin()), "image/png");
}

TEST(Detect, ReadsAMimeTypesFile) {
  std::string path = ::testing::TempDir() + "/mime.types.test";
  {
    std::ofstream out(path);
    out << "application/x-tromvale-test\ttvt\n";
  }
  MimeTable t = MimeTable::with_system_file(path);
  EXPECT_EQ(t.lookup(".tvt"), "application/x-tromvale-test");
  EXPECT_EQ(t.lookup(".webp"), "image/webp");
  std::remove(path.c_str());

  MimeTable missing = MimeTable::with_system_file(path);
  EXPECT_EQ(missing.lookup(".png"), "image/png");
  EXPECT_EQ(missing.lookup(".tvt"), "");
}

}  // namespace
}  // namespace tv::http
