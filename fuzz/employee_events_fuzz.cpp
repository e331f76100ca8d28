// Reads arbitrary bytes as an employee event stream, in pieces whose sizes
// the input's first byte picks, and checks what reaches the handler: only
// the two handed-on types, a revision of 1 to 40 digits and an ID within
// its limit, free of NUL, CR and LF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "controllers/Auth/employee_events.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    __builtin_printf("employee_events_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{1} + data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  tv::auth::ByteRead read = [&](char* buf, std::size_t n, std::size_t& got) {
    got = std::min({n, chunk, rest.size()});
    std::memcpy(buf, rest.data(), got);
    rest.remove_prefix(got);
    return tv::Error();
  };
  (void)tv::auth::ReadEmployeeEvents(read, [](std::string_view type, std::string_view revision, std::string_view id) {
    check(type == "permissions_changed" || type == "session_revoked", "an event of another type was handed on");
    check(!revision.empty() && revision.size() <= 40, "revision length out of range");
    check(std::all_of(revision.begin(), revision.end(), [](char c) { return c >= '0' && c <= '9'; }),
          "revision is not decimal digits");
    check(id.size() <= tv::auth::kEmployeeEventIDLimit, "event ID over its limit");
    check(id.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos, "event ID holds NUL, CR or LF");
    return tv::Error();
  });
  return 0;
}
