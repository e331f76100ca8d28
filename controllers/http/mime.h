#pragma once
// Choosing a MIME type for an upload: by the file name's extension (the
// system's registered types first, then a built-in table), else by sniffing
// the first bytes as the WHATWG MIME Sniffing Standard identifies a resource
// of unknown type.
#include <map>
#include <string>
#include <string_view>

namespace tv::http {

// How many leading bytes sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// The type the sniffing algorithm gives for `data` (only the first 512 bytes
// count): "image/png", "text/html; charset=utf-8", "text/plain;
// charset=utf-8", ... and "application/octet-stream" when nothing matches.
// Text types always carry their charset (UTF-16 text behind a byte-order mark
// says which byte order). Never empty.
std::string sniff_content_type(std::string_view data);

// A type without its parameters, lower-cased and trimmed: what to compare
// ("Text/Plain; charset=utf-8" -> "text/plain").
std::string mime_essence(std::string_view type);

// A "text/..." type without a charset parameter gets "; charset=utf-8", so a
// text file is labelled alike whether its type came from a table or from
// sniffing; any other type, or one with a charset, is returned as it is.
std::string with_text_charset(std::string_view type);

// Extension (with its dot, lower case) to MIME type.
class MimeTable {
 public:
  MimeTable() = default;

  // The built-in rows.
  static MimeTable builtin();
  // Rows read from a mime.types file ("type ext ext ..." lines, "#"
  // comments) over the built-in rows: a file row wins. A missing or
  // unreadable file leaves the built-in rows alone.
  static MimeTable with_system_file(const std::string& path);
  // with_system_file("/etc/mime.types"), read once per process.
  static const MimeTable& system();

  // Adds or replaces a row; `ext` is taken with or without its dot, any case.
  void set(std::string_view ext, std::string type);
  // The type of `ext` (with its dot, lower case), or ""; a text type comes
  // with its charset (see with_text_charset).
  std::string lookup(std::string_view ext) const;
  // Parses mime.types text; its rows replace existing ones.
  void add_mime_types_text(std::string_view text);

 private:
  std::map<std::string, std::string, std::less<>> rows_;
};

// The extension of a file name: from the last dot after the last "/" or "\",
// dot included, lower-cased; "" when there is none.
std::string file_extension(std::string_view name);

// The type of an upload: by the name's extension in `table`, else sniffed
// from the first bytes of `data`, else "application/octet-stream". A
// registered type keeps its parameters; a text type always has a charset.
std::string detect_mime_type(std::string_view name, std::string_view data, const MimeTable& table);

}  // namespace tv::http
