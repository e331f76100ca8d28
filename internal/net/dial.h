#pragma once
// The dial seam every outbound connection goes through: resolve a host name
// to all its addresses, judge each address, connect to the judged address
// itself (never to the name again) and hand the connected socket on to the
// HTTP or websocket client. Because the test happens on the address that is
// actually connected, a name that resolves differently between a URL check
// and the connection cannot slip past a policy.
//
// Tests map made-up public names to loopback servers through HostOverrides;
// nothing else in the program changes how names resolve.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"

namespace tv::net {

// An IPv4 or IPv6 address (no zone).
class IpAddress {
 public:
  IpAddress() = default;  // no address: valid() is false

  // Dotted-decimal IPv4 or textual IPv6 (RFC 4291 forms, embedded dotted
  // IPv4 allowed); surrounding brackets are accepted. Anything else: nullopt.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // 4 bytes make an IPv4 address, 16 bytes an IPv6 address; other sizes make none.
  static IpAddress from_bytes(const std::uint8_t* bytes, std::size_t size);

  bool valid() const { return size_ != 0; }
  bool is_v4() const { return size_ == 4; }
  bool is_v6() const { return size_ == 16; }
  // 4 or 16 bytes in network order.
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

  // Canonical text: dotted decimal for IPv4, RFC 5952 for IPv6 (lower case,
  // leading zeros dropped, the longest run of two or more zero groups as
  // "::"); an IPv4-mapped address is written "::ffff:a.b.c.d". Empty when
  // there is no address.
  std::string to_string() const;

  friend bool operator==(const IpAddress& a, const IpAddress& b) {
    return a.size_ == b.size_ && a.bytes_ == b.bytes_;
  }

 private:
  std::array<std::uint8_t, 16> bytes_{};
  std::uint8_t size_ = 0;
};

// What kind of network an address belongs to. Guards pick the classes they
// refuse; the classes are disjoint and every address has exactly one.
enum class AddressClass {
  public_address,  // everything not listed below
  unspecified,     // 0.0.0.0, ::
  loopback,        // 127.0.0.0/8, ::1
  private_use,     // 10/8, 172.16/12, 192.168/16, fc00::/7, fec0::/10 (the retired site-local range)
  link_local,      // 169.254.0.0/16, fe80::/10
  multicast,       // 224.0.0.0/4, ff00::/8 (link-local multicast included)
  this_network,    // 0.0.0.0/8 other than 0.0.0.0
  shared_address,  // 100.64.0.0/10 (carrier-grade NAT)
  benchmarking,    // 198.18.0.0/15
  broadcast,       // 255.255.255.255, the limited broadcast address
  // Not routed on the public internet but no local network either:
  // 240.0.0.0/4 but its last address, the documentation ranges
  // 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24 and 2001:db8::/32,
  // 192.0.0.0/24 and the discard prefix 100::/64.
  reserved,
};
std::string_view to_string(AddressClass c);

// How an IPv4 address rides inside an IPv6 one.
enum class Embedding {
  none,
  ipv4_mapped,      // ::ffff:a.b.c.d
  ipv4_compatible,  // ::a.b.c.d (retired form; :: and ::1 keep their own meaning)
  ipv4_translated,  // ::ffff:0:a.b.c.d (stateless translation)
  nat64,            // 64:ff9b::a.b.c.d (well-known prefix, /96)
  local_nat64,      // 64:ff9b:1::/48, a network's own translation prefix of /48 to /96
  six_to_four,      // 2002:AABB:CCDD::/48 carries a.b.c.d in bytes 2..5
  teredo,           // 2001:0:SSSS:SSSS:flags:port:CCCC:CCCC carries the client's address inverted
};
struct EmbeddedIpv4 {
  Embedding kind = Embedding::none;
  // The IPv4 address carried; invalid when kind is none. Under the local
  // translation prefix its place depends on the prefix length the network
  // chose (RFC 6052): `address` is the reading of the most specific layout
  // that fits, `other_readings` the others that fit (/48, /56, /64 need
  // their reserved and trailing bits zero; /96 always fits unless it reads
  // 0.0.0.0 while another layout fits).
  IpAddress address;
  std::vector<IpAddress> other_readings;
};
EmbeddedIpv4 embedded_ipv4(const IpAddress& address);

// The class of an address; an IPv6 address that carries an IPv4 address
// (every form of Embedding) is judged by the IPv4 address it carries, so
// ::ffff:127.0.0.1 and 64:ff9b::a00:1 are loopback and private. Where the
// local translation prefix allows several readings, a reading in a local or
// special class wins over a public one. An invalid address is unspecified.
AddressClass classify(const IpAddress& address);

// True for 224.0.0.0/24 and ff02::/16 (judged through embeddings as above).
bool is_link_local_multicast(const IpAddress& address);

// ---------------------------------------------------------------------------
// Test seam: made-up names and redirected addresses.

// Process-wide overrides that tests install. Lookups of an overridden name
// (compared without case) never reach the system resolver; connections to a
// redirected address go to its replacement on the same port, after every
// policy judged the original. Empty in the program itself.
class HostOverrides {
 public:
  static HostOverrides& global();

  // Every lookup of `host` answers `addresses` (an empty list: the name does
  // not exist).
  void set(std::string_view host, std::vector<IpAddress> addresses);
  // Successive lookups of `host` get successive answers; the last repeats.
  // Models a name whose answer changes between a check and the connection.
  void set_sequence(std::string_view host, std::vector<std::vector<IpAddress>> answers);
  // Lookups of `host` never answer: they end only with the caller's
  // context. Models a resolver that stalls.
  void stall(std::string_view host);
  // Connections to `from` are opened to `to` instead (same port).
  void redirect(const IpAddress& from, const IpAddress& to);
  void clear();

  // The next answer for `host`, or nullopt when it is not overridden.
  std::optional<std::vector<IpAddress>> lookup(std::string_view host);
  // True when lookups of `host` stall (counted as lookups).
  bool stalls(std::string_view host);
  // The address a connection to `address` really goes to.
  IpAddress connect_target(const IpAddress& address) const;
  // How many lookups of `host` were answered from the overrides.
  int lookups(std::string_view host) const;

 private:
  HostOverrides() = default;
  struct State;
  State& state() const;
};

// ---------------------------------------------------------------------------
// Resolving and connecting.

struct ResolveResult {
  std::vector<IpAddress> addresses;  // in the resolver's order, duplicates dropped
  Error err;
};

// All IPv4 and IPv6 addresses of `host` (an IP literal answers itself, with
// or without brackets). Ends early with the context's error when `ctx` is
// done first. A failed lookup or an empty answer is an error
// ("lookup <host>: ...").
ResolveResult resolve(const Context& ctx, std::string_view host);

// An owned socket file descriptor (close-on-exec, closed on destruction).
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Refuses an address by returning an error; an empty error allows it.
using AddressPolicy = std::function<Error(const IpAddress& address, AddressClass cls)>;

struct DialOptions {
  // Limit of one TCP connection attempt (per address).
  std::chrono::milliseconds connect_timeout{30000};
  // TCP keep-alive probe interval; zero leaves keep-alive off.
  std::chrono::seconds keep_alive{30};
  // Judges every resolved address before a connection to it is attempted.
  AddressPolicy policy{};
};

struct DialResult {
  Socket socket;      // connected, blocking, TCP_NODELAY set
  IpAddress address;  // the address judged and connected
  Error err;
};

// Errors the dial seam reports; compare with Error::is.
const Error& dial_timeout_error();     // "i/o timeout"
const Error& address_refused_error();  // "address refused by policy"

// One connection attempt to `address`:`port` within options.connect_timeout
// (and the context). No policy is consulted here; HostOverrides redirects
// apply.
DialResult connect_address(const Context& ctx, const IpAddress& address, std::uint16_t port,
                           const DialOptions& options);

// Resolves `host`, walks its addresses in order, skips those the policy
// refuses and returns the first connection that opens. When none opens: the
// last connection error, or, when every address was refused, the policy's
// last refusal wrapped in address_refused_error(). A done context ends the
// walk with the context's error.
DialResult dial(const Context& ctx, std::string_view host, std::uint16_t port, const DialOptions& options);

// How a client opens its TCP connections: given the host and port it must
// reach (the origin, or the proxy when one is used), a connected socket.
using DialFunc = std::function<DialResult(const Context& ctx, const std::string& host, std::uint16_t port)>;

// A DialFunc over dial() with the given options.
DialFunc make_dialer(DialOptions options);

}  // namespace tv::net
