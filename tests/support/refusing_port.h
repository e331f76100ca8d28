#pragma once
// A loopback port where nobody listens, held for the object's lifetime.
//
// A port taken from a server that has since closed may be handed to the
// next server any other test starts meanwhile, so a dial meant to be
// refused could reach that server instead. This port stays bound (without
// listening) until the object goes, so every dial to it is refused and no
// other socket can take it.
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::testing {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }
  // scheme://127.0.0.1:<port><path>
  std::string url(std::string_view scheme, std::string_view path = "/") const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tv::testing
