/*
 * Picks a MIME type for an upload in two ways. A MimeTable maps dotted, lower-cased extensions to
 * types: the built-in rows, optionally overlaid by a mime.types file. sniff_content_type inspects
 * at most kSniffLength leading bytes and tries its checks in a fixed order: HTML/XML/PDF,
 * byte-order marks and PostScript, images, the audio and video tables, MP4, WebM, MP3 frames and
 * archives. When none of those match, it returns plain text if no binary control byte appears,
 * else octet-stream. detect_mime_type chains file_extension, the table lookup and then sniffing.
 */
#include "controllers/http/mime.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace tv::http {
namespace {

using Bytes = std::string_view;

// Reads a byte as unsigned so comparisons with 0x80 and above work whatever the signedness of
// char.
std::uint8_t at(Bytes s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Tab, LF, FF, CR and space; these are skipped before the XML signature and HTML tags, and none of
// them counts as binary in is_binary_byte.
bool is_whitespace_byte(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

// Pattern matching with a mask; leading white space bytes of the input are
// skipped first when `ignore` is set.
bool match_pattern(Bytes input, Bytes pattern, Bytes mask, bool skip_whitespace) {
  std::size_t s = 0;
  if (skip_whitespace) {
    while (s < input.size() && is_whitespace_byte(at(input, s))) ++s;
  }
  // The length check comes after the skip, so leading white space does not count toward the
  // pattern; s never exceeds input.size(), so the subtraction cannot wrap.
  if (input.size() - s < pattern.size()) return false;
  for (std::size_t p = 0; p < pattern.size(); ++p, ++s) {
    // Each input byte is ANDed with its mask byte before comparing, so a zero mask byte accepts
    // anything there, but the input must still be as long as the whole pattern: three bytes never
    // match a four-byte byte-order-mark row.
    if ((at(input, s) & at(mask, p)) != at(pattern, p)) return false;
  }
  return true;
}

// One row of a signature table: bytes compared under the mask, whether leading white space is
// skipped, and the type returned on a match.
struct Pattern {
  Bytes pattern;
  Bytes mask;
  bool skip_whitespace;
  const char* type;
};

// Builds the view from the literal's full length, so zero bytes inside the patterns are kept
// instead of ending the string.
constexpr Bytes operator""_b(const char* s, std::size_t n) { return Bytes(s, n); }

// An HTML tag pattern: the case-insensitive tag followed by a space or ">".
// The mask clears the lower-case bit of letters; the last byte is the
// terminator, checked separately.
bool match_html_tag(Bytes input, std::string_view tag) {
  std::size_t s = 0;
  while (s < input.size() && is_whitespace_byte(at(input, s))) ++s;
  // One byte beyond the tag is needed for the terminator check.
  if (input.size() - s < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    std::uint8_t b = at(input, s + i);
    std::uint8_t t = static_cast<std::uint8_t>(tag[i]);
    // Bit 0x20 of the input is cleared only where the tag has a capital letter, so "html", "HTML"
    // and "HtMl" all match, while "<", "!", "-" and the space in "<!DOCTYPE HTML" must match
    // exactly.
    if (t >= 'A' && t <= 'Z') b &= 0xDF;
    if (b != t) return false;
  }
  // E.g. "<abbr>" passes the "<A" comparison, but 'b' is neither space nor '>', so it is not HTML;
  // "<br>" fails "<B" on 'r' and matches "<BR".
  std::uint8_t end = at(input, s + tag.size());
  return end == 0x20 || end == 0x3E;
}

const char* match_scriptable(Bytes in) {
  static constexpr std::string_view kTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",
                                               "<DIV",           "<FONT", "<TABLE", "<A",      "<STYLE",  "<TITLE",
                                               "<B",             "<BODY", "<BR",    "<P",      "<!--"};
  for (auto tag : kTags) {
    if (match_html_tag(in, tag)) return "text/html; charset=utf-8";
  }
  // XML skips leading white space like the tags, but the PDF signature must start at byte 0, so "
  // %PDF-" ends up sniffed as text.
  if (match_pattern(in, "<?xml"_b, "\xFF\xFF\xFF\xFF\xFF"_b, true)) return "text/xml; charset=utf-8";
  if (match_pattern(in, "%PDF-"_b, "\xFF\xFF\xFF\xFF\xFF"_b, false)) return "application/pdf";
  return nullptr;
}

// Checked before the image tables; the UTF-16 rows compare only the two mark bytes yet still need
// four bytes of input.
const Pattern kNonScriptable[] = {
    {"%!PS-Adobe-"_b, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "application/postscript"},
    // Text behind a byte-order mark: the receiver needs the encoding to show it.
    {"\xFE\xFF\x00\x00"_b, "\xFF\xFF\x00\x00"_b, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"_b, "\xFF\xFF\x00\x00"_b, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"_b, "\xFF\xFF\xFF\x00"_b, false, "text/plain; charset=utf-8"},
};

const Pattern kImages[] = {
    {"\x00\x00\x01\x00"_b, "\xFF\xFF\xFF\xFF"_b, false, "image/x-icon"},
    {"\x00\x00\x02\x00"_b, "\xFF\xFF\xFF\xFF"_b, false, "image/x-icon"},
    {"BM"_b, "\xFF\xFF"_b, false, "image/bmp"},
    {"GIF87a"_b, "\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "image/gif"},
    {"GIF89a"_b, "\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"_b, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"_b, false,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"_b, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "image/png"},
    {"\xFF\xD8\xFF"_b, "\xFF\xFF\xFF"_b, false, "image/jpeg"},
};

// The RIFF and FORM rows leave bytes 4 to 7 unchecked through zero mask bytes, so one RIFF prefix
// is told apart as WebP, AVI or WAVE only by the bytes from 8 on.
const Pattern kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00" "AIFF"_b, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"_b, false, "audio/aiff"},
    {"ID3"_b, "\xFF\xFF\xFF"_b, false, "audio/mpeg"},
    {"OggS\x00"_b, "\xFF\xFF\xFF\xFF\xFF"_b, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"_b, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "_b, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"_b, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"_b, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"_b, false, "audio/wave"},
};

const Pattern kArchives[] = {
    {"\x1F\x8B\x08"_b, "\xFF\xFF\xFF"_b, false, "application/x-gzip"},
    {"PK\x03\x04"_b, "\xFF\xFF\xFF\xFF"_b, false, "application/zip"},
    {"Rar!\x1A\x07\x00"_b, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"_b, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"_b, false, "application/x-rar-compressed"},
};

template <std::size_t N>
const char* match_table(Bytes in, const Pattern (&table)[N]) {
  // The first matching row wins.
  for (const auto& p : table) {
    if (match_pattern(in, p.pattern, p.mask, p.skip_whitespace)) return p.type;
  }
  return nullptr;
}

// The MP4 signature: an "ftyp" box whose major brand or one of whose
// compatible brands begins with "mp4".
bool matches_mp4(Bytes s) {
  // Twelve bytes cover the size, "ftyp" and the major brand read below.
  if (s.size() < 12) return false;
  // Big-endian box size from the first four bytes; e.g. 00 00 00 18 gives 24.
  std::uint32_t box_size = (std::uint32_t{at(s, 0)} << 24) | (std::uint32_t{at(s, 1)} << 16) |
                           (std::uint32_t{at(s, 2)} << 8) | std::uint32_t{at(s, 3)};
  // The whole box must lie inside the sniffed bytes, and its size must be a multiple of four.
  if (s.size() < box_size || box_size % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  // Bytes 8 to 10 are the major brand; bytes 12 to 15 are skipped, and compatible brands are read
  // every four bytes from 16 up to the box end. E.g. box 24 with "isom....isommp41" finds "mp4" at
  // offset 20.
  if (s.substr(8, 3) == "mp4") return true;
  for (std::size_t read = 16; read < box_size; read += 4) {
    if (read + 3 <= s.size() && s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The byte count of an EBML variable-size integer starting at `index`.
std::size_t vint_size(Bytes s, std::size_t index) {
  // Counts leading zero bits of the byte at index: 0x84 gives 1, 0x42 gives 2. The count is capped
  // at 8 and stops growing at the end of the input.
  std::uint8_t mask = 128;
  std::size_t size = 1;
  while (size < 8 && index + size - 1 < s.size()) {
    if (at(s, index) & mask) break;
    mask >>= 1;
    ++size;
  }
  return size;
}

// Zero bytes from offset are skipped before comparing, so "\0\0webm" matches as well.
bool matches_padded(Bytes s, std::size_t offset, Bytes pattern) {
  std::size_t i = offset;
  while (i < s.size() && at(s, i) == 0x00) ++i;
  if (s.size() - i < pattern.size()) return false;
  return s.substr(i, pattern.size()) == pattern;
}

// The WebM signature: an EBML header whose DocType element reads "webm".
bool matches_webm(Bytes s) {
  if (s.size() < 4) return false;
  if (s.substr(0, 4) != "\x1A\x45\xDF\xA3"_b) return false;
  std::size_t iter = 4;
  // Looks for the two-byte ID 0x42 0x82 only at positions below 38, then skips the size field and
  // compares the value with "webm". E.g. in "...42 82 84 webm" the size byte 0x84 is one byte
  // long, so iter lands on "webm".
  while (iter < s.size() && iter < 38) {
    if (iter + 1 < s.size() && at(s, iter) == 0x42 && at(s, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= s.size()) break;
      iter += vint_size(s, iter);
      if (iter + 4 > s.size()) break;
      if (matches_padded(s, iter, "webm"_b)) return true;
    }
    // On a miss the scan goes on one byte further from wherever iter was left.
    ++iter;
  }
  return false;
}

// MPEG audio Layer III without an ID3 tag: a frame header at the start,
// and a second one exactly where the first frame's length says, both inside
// the sniffed bytes.
std::size_t mp3_frame_length(Bytes s, std::size_t at_offset) {
  if (s.size() < at_offset + 4) return 0;
  std::uint8_t b1 = at(s, at_offset + 1), b2 = at(s, at_offset + 2);
  // The header needs 0xFF and then three set bits.
  if (at(s, at_offset) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;
  int version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
  int layer = (b1 >> 1) & 3;    // 1: Layer III
  if (version == 1 || layer != 1) return 0;
  int bitrate_index = b2 >> 4;
  int rate_index = (b2 >> 2) & 3;
  // Bit-rate indexes 0 and 15 and sample-rate index 3 are rejected, which also keeps the table
  // lookups below in range.
  if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr int kMpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr int kMpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr int kMpeg1Rate[] = {44100, 48000, 32000};
  int bitrate = (version == 3 ? kMpeg1Kbps : kMpeg2Kbps)[bitrate_index] * 1000;
  // The MPEG-1 sample rate is halved for MPEG-2 and quartered for MPEG-2.5.
  int rate = kMpeg1Rate[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  int samples_factor = version == 3 ? 144 : 72;
  // E.g. FF FB 90 00 gives version 3, layer 1, bit-rate index 9 (128000) and rate index 0 (44100),
  // with no padding. 144 * 128000 / 44100 = 417 by integer division; the padding bit (0x92) makes
  // it 418.
  return static_cast<std::size_t>(samples_factor * bitrate / rate + ((b2 >> 1) & 1));
}

bool matches_mp3_without_id3(Bytes s) {
  // A second valid header must start exactly one frame length on. mp3_frame_length gives 0 when
  // those four bytes pass the sniffed end, e.g. bit-rate index 14 yields 1044 bytes, beyond 512.
  std::size_t first = mp3_frame_length(s, 0);
  if (first < 4) return false;
  return mp3_frame_length(s, first) != 0;
}

// Control bytes other than tab, LF, FF, CR and 0x1B; one of them anywhere in the sniffed bytes
// makes the data binary.
bool is_binary_byte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string with_dot(std::string_view ext) {
  std::string e = lower(ext);
  // E.g. "PNG" becomes ".png"; an empty extension becomes ".".
  if (e.empty() || e[0] != '.') e.insert(e.begin(), '.');
  return e;
}

}  // namespace

std::string mime_essence(std::string_view type) {
  // Without ';', find gives npos and substr keeps the whole type; only spaces and tabs are
  // trimmed.
  std::string_view e = type.substr(0, type.find(';'));
  while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
  while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
  return lower(e);
}

std::string with_text_charset(std::string_view type) {
  std::string out(type);
  // Decided on the lower-cased essence, so "Text/X-Up" counts as text yet keeps its own case in
  // the result.
  if (!mime_essence(type).starts_with("text/")) return out;
  // From the first ';' on, or empty when there is none; the charset search is case-insensitive, so
  // "Charset=UTF-8" is kept as it is.
  std::string_view params = type.substr(std::min(type.size(), type.find(';')));
  if (lower(params).find("charset=") != std::string::npos) return out;
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == ';')) out.pop_back();
  return out + "; charset=utf-8";
}

std::string sniff_content_type(std::string_view data) {
  Bytes in = data.substr(0, std::min(data.size(), kSniffLength));
  // Order decides overlapping cases: HTML, XML and PDF are tried before byte-order marks and
  // images, and archives only after every media check.
  if (const char* t = match_scriptable(in)) return t;
  if (const char* t = match_table(in, kNonScriptable)) return t;
  if (const char* t = match_table(in, kImages)) return t;
  if (const char* t = match_table(in, kAudioVideo)) return t;
  if (matches_mp4(in)) return "video/mp4";
  if (matches_webm(in)) return "video/webm";
  if (matches_mp3_without_id3(in)) return "audio/mpeg";
  if (const char* t = match_table(in, kArchives)) return t;
  // Empty input also lands here because none_of is true, so empty data is plain text.
  if (std::none_of(in.begin(), in.end(), [](char c) { return is_binary_byte(static_cast<std::uint8_t>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

MimeTable MimeTable::builtin() {
  MimeTable t;
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      // Images.
      {".apng", "image/apng"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jfif", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".pjp", "image/jpeg"},
      {".pjpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".webp", "image/webp"},
      {".xbm", "image/x-xbitmap"},
      // Common documents and media.
      {".css", "text/css; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  // Views from the constant rows become owned keys and values.
  for (auto [ext, type] : kRows) t.rows_.emplace(std::string(ext), std::string(type));
  return t;
}

// Normalised through with_dot, so "PNG", ".png" and "png" share one row, and a later set replaces
// it.
void MimeTable::set(std::string_view ext, std::string type) { rows_[with_dot(ext)] = std::move(type); }

std::string MimeTable::lookup(std::string_view ext) const {
  // The transparent comparator finds the view without building a string; the key is not normalised
  // here, so callers pass the dotted lower-case form that file_extension returns.
  auto it = rows_.find(ext);
  return it == rows_.end() ? std::string() : with_text_charset(it->second);
}

void MimeTable::add_mime_types_text(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // Everything from '#' on is dropped, so a trailing comment on a row is ignored.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string type;
    // The first word is the type and must contain '/', else the line is skipped; each further word
    // is an extension, registered through set so later lines override earlier and built-in rows.
    if (!(words >> type)) continue;
    if (type.find('/') == std::string::npos) continue;
    std::string ext;
    while (words >> ext) set(ext, type);
  }
}

MimeTable MimeTable::with_system_file(const std::string& path) {
  MimeTable t = builtin();
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves only the built-in rows.
  if (!in) return t;
  std::ostringstream text;
  text << in.rdbuf();
  t.add_mime_types_text(text.str());
  return t;
}

const MimeTable& MimeTable::system() {
  // A function-local static is built on the first call, and C++ makes concurrent first callers
  // wait for that single initialization.
  static const MimeTable table = with_system_file("/etc/mime.types");
  return table;
}

std::string file_extension(std::string_view name) {
  // Scans backward; a separator met before any dot means the last component has none, e.g.
  // "/home/u/a.b/photo" gives "" while "dir/file." gives ".".
  for (std::size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return lower(name.substr(i));
  }
  return {};
}

std::string detect_mime_type(std::string_view name, std::string_view data, const MimeTable& table) {
  std::string ext = file_extension(name);
  if (!ext.empty()) {
    // An extension the table does not know falls through to sniffing, as does a name without one.
    std::string t = table.lookup(ext);
    if (!t.empty()) return t;
  }
  std::string sniffed = sniff_content_type(data);
  return sniffed.empty() ? "application/octet-stream" : sniffed;
}

}  // namespace tv::http
