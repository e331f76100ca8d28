// Reads arbitrary bytes as JSON and checks that the reader and the writer
// agree with each other: what is read can be written, what is written reads
// back as the same value and writes the same bytes again, and the policies
// and the building and non-building readers tell the same story.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/json/parse.h"
#include "internal/json/utf8.h"
#include "internal/json/write.h"

using namespace tv::json;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    __builtin_printf("json_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  Value v;
  ParseStatus st = parse_first(in, v);
  ParseStatus scanned = scan_first(in);
  check(st.code == scanned.code && st.offset == scanned.offset, "building and scanning readers disagree");

  Value strict, second, loose;
  bool strict_ok = !decode(in, strict, Trailing::kRefuseData);
  bool second_ok = !decode(in, second, Trailing::kRefuseValue);
  bool loose_ok = !decode(in, loose, Trailing::kIgnore);
  check(loose_ok == st.ok(), "ignore policy differs from the first value");
  check(!strict_ok || second_ok, "strict success without second-value success");
  check(!second_ok || loose_ok, "second-value success without first value");
  if (strict_ok) check(strict == v && second == v, "policies decoded different values");
  if (!st.ok()) return 0;
  check(loose == v, "ignore policy decoded a different value");

  std::string once;
  check(!encode(v, once), "a decoded value could not be written");
  check(once.find_first_of("<>&") == std::string::npos, "unescaped <, > or & in the output");
  check(once.find("\xE2\x80\xA8") == std::string::npos && once.find("\xE2\x80\xA9") == std::string::npos,
        "unescaped line or paragraph separator in the output");
  for (std::size_t i = 0; i < once.size();) {
    unsigned char c = static_cast<unsigned char>(once[i]);
    check(c >= 0x20, "raw control character in the output");
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(std::string_view(once).substr(i));
    check(n != 0, "invalid UTF-8 in the output");
    i += n;
  }
  Value back;
  check(!decode(once, back), "written text does not read back");
  check(back == v, "value changed across write and read");
  std::string twice;
  check(!encode(back, twice), "re-read value could not be written");
  check(once == twice, "writing is not stable");

  Value copy = v;
  check(copy == v, "copy differs");

  // Raw members pass through: written compacted, they read back as the
  // same value as a plain decode.
  if (v.is_object()) {
    ParseOptions o;
    o.raw_depth = 1;
    Value raw;
    std::string_view first = in.substr(0, st.offset);
    check(!decode(first, raw, Trailing::kRefuseData, o), "raw decode failed where plain decode worked");
    std::string raw_text;
    check(!encode(raw, raw_text), "raw members could not be written");
    Value raw_back;
    check(!decode(raw_text, raw_back), "written raw members do not read back");
    check(raw_back == v, "raw members changed the value");
  }
  return 0;
}
