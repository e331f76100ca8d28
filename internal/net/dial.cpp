/*
 * Resolves host names and opens TCP connections, and classifies IP addresses so a dial policy can
 * refuse them. IpAddress holds 4 or 16 bytes. classify maps an address to an AddressClass, and for
 * IPv6 forms that carry an IPv4 address (mapped, NAT64, 6to4, Teredo and others) it judges the
 * carried address instead. resolve tries, in order, a literal, the process-wide HostOverrides
 * table (canned answers, stalls, redirects) and finally getaddrinfo on a detached thread, so that
 * context cancellation can end the wait. dial resolves the host, passes each address and its class
 * to the optional policy, then calls connect_address in order; connect_address applies redirects,
 * connects without blocking under poll, and hands back a blocking socket.
 */
#include "internal/net/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "internal/text/text.h"

namespace tv::net {
namespace {

std::string lower(std::string_view s) { return text::ascii_lower(s); }

// Removes one enclosing pair of brackets, so "[::1]" becomes "::1" and "[]" becomes empty;
// unmatched brackets are left as they are.
std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Tests whether the four bytes fall in p0.p1.p2.p3/bits: whole bytes are compared while 8 or more
// bits remain, then one partial mask. Example /12 against 172.16: byte 0 uses mask 0xff and byte 1
// uses 0xf0, so 172.31.x.x matches because 31 & 0xf0 == 16. A bits value of 0 matches everything.
bool in_v4(const std::uint8_t* b, std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, int bits) {
  const std::uint8_t prefix[4] = {p0, p1, p2, p3};
  for (int i = 0; i < 4 && bits > 0; ++i, bits -= 8) {
    // For 1 to 7 remaining bits the cast keeps the low byte of the shift, e.g. bits 4 gives 0xff0,
    // which becomes 0xf0.
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((b[i] & mask) != (prefix[i] & mask)) return false;
  }
  return true;
}

AddressClass classify_v4(const std::uint8_t* b) {
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return AddressClass::unspecified;
  if (b[0] == 0) return AddressClass::this_network;
  if (b[0] == 127) return AddressClass::loopback;
  // 10/8 needs only the first byte; 172.16/12 and 192.168/16 go through in_v4.
  if (b[0] == 10 || in_v4(b, 172, 16, 0, 0, 12) || in_v4(b, 192, 168, 0, 0, 16)) return AddressClass::private_use;
  if (in_v4(b, 169, 254, 0, 0, 16)) return AddressClass::link_local;
  if (in_v4(b, 224, 0, 0, 0, 4)) return AddressClass::multicast;
  if (in_v4(b, 100, 64, 0, 0, 10)) return AddressClass::shared_address;
  if (in_v4(b, 198, 18, 0, 0, 15)) return AddressClass::benchmarking;
  if (in_v4(b, 255, 255, 255, 255, 32)) return AddressClass::broadcast;
  // Reserved ranges are kept apart from private ones because routable() lets reserved addresses
  // through a guard.
  if (in_v4(b, 240, 0, 0, 0, 4) || in_v4(b, 192, 0, 0, 0, 24) || in_v4(b, 192, 0, 2, 0, 24) ||
      in_v4(b, 198, 51, 100, 0, 24) || in_v4(b, 203, 0, 113, 0, 24)) {
    return AddressClass::reserved;
  }
  return AddressClass::public_address;
}

// Half-open range [from, to); an empty range returns true.
bool all_zero(const std::uint8_t* b, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// Copies the char* result of the GNU form of strerror_r, which may point into buf or at static
// text, before buf goes out of scope.
std::string errno_text(int err) {
  char buf[256];
  std::string text(strerror_r(err, buf, sizeof buf));
  // Lower case, as errors read inside a longer message.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string host_port(const IpAddress& a, std::uint16_t port) {
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(port);
  return a.to_string() + ":" + std::to_string(port);
}

}  // namespace

// ---------------------------------------------------------------------------
// IpAddress

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // Brackets are stripped first so "[::1]" parses; the 64-character cap bounds the copy made
  // below.
  text = strip_brackets(text);
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  std::uint8_t buf[16];
  if (s.find(':') == std::string::npos) {
    // inet_pton accepts only the strict four-part dotted decimal form, which
    // is the form every guard reasons about (no octal, no short forms).
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) return from_bytes(buf, 4);
    return std::nullopt;
  }
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return from_bytes(buf, 16);
  return std::nullopt;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  return from_bytes(bytes, 4);
}

// On any size other than 4 or 16 the default-constructed address is returned, because size_ is set
// only after the copy.
IpAddress IpAddress::from_bytes(const std::uint8_t* bytes, std::size_t size) {
  IpAddress a;
  if (size != 4 && size != 16) return a;
  std::memcpy(a.bytes_.data(), bytes, size);
  a.size_ = static_cast<std::uint8_t>(size);
  return a;
}

// Returns an empty string for an address of neither size or when inet_ntop fails; INET6_ADDRSTRLEN
// fits both families.
std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN];
  if (is_v4()) return inet_ntop(AF_INET, bytes_.data(), buf, sizeof buf) ? buf : "";
  if (is_v6()) return inet_ntop(AF_INET6, bytes_.data(), buf, sizeof buf) ? buf : "";
  return "";
}

// ---------------------------------------------------------------------------
// Classification

std::string_view to_string(AddressClass c) {
  // The return after the switch covers values outside the enumerators, such as a cast integer.
  switch (c) {
    case AddressClass::public_address: return "public";
    case AddressClass::unspecified: return "unspecified";
    case AddressClass::loopback: return "loopback";
    case AddressClass::private_use: return "private";
    case AddressClass::link_local: return "link-local";
    case AddressClass::multicast: return "multicast";
    case AddressClass::this_network: return "this-network";
    case AddressClass::shared_address: return "shared-address";
    case AddressClass::benchmarking: return "benchmarking";
    case AddressClass::broadcast: return "broadcast";
    case AddressClass::reserved: return "reserved";
  }
  return "unknown";
}

namespace {

IpAddress v4_from(const std::uint8_t* b, int i0, int i1, int i2, int i3) {
  return IpAddress::v4(b[i0], b[i1], b[i2], b[i3]);
}

// The readings of an address under 64:ff9b:1::/48, the most specific
// layout first: for a prefix of /48, /56 or /64 the address sits around the
// reserved byte 8, which must be zero, with the bits after it zero too; the
// /96 reading always fits. A reading of 0.0.0.0 is dropped while another
// remains: no translator forwards to it, and every address in the shorter
// layouts reads so as /96.
std::vector<IpAddress> local_nat64_readings(const std::uint8_t* b) {
  std::vector<IpAddress> out;
  // Byte 8 holds bits 64 to 71; the /48, /56 and /64 layouts apply only when it is zero. For /48
  // the IPv4 bytes are 6, 7, 9 and 10, with bytes 11 to 15 zero.
  if (b[8] == 0) {
    if (all_zero(b, 11, 16)) out.push_back(v4_from(b, 6, 7, 9, 10));   // /48
    if (all_zero(b, 12, 16)) out.push_back(v4_from(b, 7, 9, 10, 11));   // /56
    if (all_zero(b, 13, 16)) out.push_back(v4_from(b, 9, 10, 11, 12));  // /64
  }
  // The /96 reading is always appended last, so out is never empty.
  out.push_back(IpAddress::from_bytes(b + 12, 4));
  const IpAddress none = IpAddress::v4(0, 0, 0, 0);
  if (std::any_of(out.begin(), out.end(), [&](const IpAddress& a) { return a != none; })) {
    std::erase(out, none);
  } else {
    out.resize(1);
  }
  return out;
}

}  // namespace

// The tests run in order and the first match wins; an address that matches none keeps the default
// EmbeddedIpv4. Mapped is ::ffff:0:0/96, translated has bytes 8 and 9 at 0xff and bytes 10 and 11
// zero, NAT64 is 64:ff9b::/96, 6to4 carries the address in bytes 2 to 5, and Teredo in bytes 12 to
// 15.
EmbeddedIpv4 embedded_ipv4(const IpAddress& address) {
  EmbeddedIpv4 e;
  if (!address.is_v6()) return e;
  const std::uint8_t* b = address.data();
  if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) {
    e.kind = Embedding::ipv4_mapped;
    e.address = IpAddress::from_bytes(b + 12, 4);
  } else if (all_zero(b, 0, 12)) {
    if (all_zero(b, 12, 15) && b[15] <= 1) return e;  // :: and ::1
    e.kind = Embedding::ipv4_compatible;
    e.address = IpAddress::from_bytes(b + 12, 4);
  } else if (all_zero(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) {
    e.kind = Embedding::ipv4_translated;
    e.address = IpAddress::from_bytes(b + 12, 4);
  } else if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b, 4, 12)) {
    e.kind = Embedding::nat64;
    e.address = IpAddress::from_bytes(b + 12, 4);
  } else if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01) {
    e.kind = Embedding::local_nat64;
    e.other_readings = local_nat64_readings(b);
    // The first reading is the most specific layout; the rest stay in other_readings for
    // classify_embedded.
    e.address = e.other_readings.front();
    e.other_readings.erase(e.other_readings.begin());
  } else if (b[0] == 0x20 && b[1] == 0x02) {
    e.kind = Embedding::six_to_four;
    e.address = IpAddress::from_bytes(b + 2, 4);
  } else if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
    e.kind = Embedding::teredo;
    // Teredo stores the client address bit-inverted, e.g. bytes fe ff ff fe read as 1.0.0.1.
    const std::uint8_t client[4] = {static_cast<std::uint8_t>(~b[12]), static_cast<std::uint8_t>(~b[13]),
                                    static_cast<std::uint8_t>(~b[14]), static_cast<std::uint8_t>(~b[15])};
    e.address = IpAddress::from_bytes(client, 4);
  }
  return e;
}

namespace {

// A class a guard may let through: public, or reserved but routed.
bool routable(AddressClass c) { return c == AddressClass::public_address || c == AddressClass::reserved; }

// Starts from the primary reading's class; a non-routable class from any other reading replaces
// it, and the loop stops at the first non-routable class. An address therefore stays public or
// reserved only if every reading is.
AddressClass classify_embedded(const EmbeddedIpv4& e) {
  AddressClass cls = classify_v4(e.address.data());
  for (const IpAddress& reading : e.other_readings) {
    if (!routable(cls)) break;
    if (const AddressClass other = classify_v4(reading.data()); !routable(other)) cls = other;
  }
  return cls;
}

}  // namespace

AddressClass classify(const IpAddress& address) {
  if (!address.valid()) return AddressClass::unspecified;
  if (address.is_v4()) return classify_v4(address.data());
  EmbeddedIpv4 e = embedded_ipv4(address);
  if (e.kind != Embedding::none) return classify_embedded(e);
  const std::uint8_t* b = address.data();
  if (all_zero(b, 0, 16)) return AddressClass::unspecified;
  if (all_zero(b, 0, 15) && b[15] == 1) return AddressClass::loopback;
  if ((b[0] & 0xfe) == 0xfc) return AddressClass::private_use;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressClass::link_local;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressClass::private_use;  // site-local, fec0::/10
  if (b[0] == 0xff) return AddressClass::multicast;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return AddressClass::reserved;
  // Matches 100::/64: first byte 1, bytes 1 to 7 zero.
  if (b[0] == 0x01 && all_zero(b, 1, 8)) return AddressClass::reserved;
  return AddressClass::public_address;
}

bool is_link_local_multicast(const IpAddress& address) {
  if (!address.valid()) return false;
  if (address.is_v6()) {
    EmbeddedIpv4 e = embedded_ipv4(address);
    if (e.kind != Embedding::none) return is_link_local_multicast(e.address);
    return address.data()[0] == 0xff && address.data()[1] == 0x02;
  }
  const std::uint8_t* b = address.data();
  return b[0] == 224 && b[1] == 0 && b[2] == 0;
}

// ---------------------------------------------------------------------------
// HostOverrides

struct HostOverrides::State {
  // Guards every field below; each HostOverrides method takes it.
  mutable std::mutex mu;
  // answers are returned in sequence, next indexes the next one, and lookups counts calls to
  // lookup and to stalls.
  struct Entry {
    std::vector<std::vector<IpAddress>> answers;
    std::size_t next = 0;
    int lookups = 0;
    bool stalled = false;
  };
  std::map<std::string, Entry> hosts;
  std::vector<std::pair<IpAddress, IpAddress>> redirects;
};

HostOverrides& HostOverrides::global() {
  // Function-local static, so there is one instance per process, created on first use.
  static HostOverrides overrides;
  return overrides;
}

// The State is one function-local static shared by every HostOverrides object, so all instances
// read and write the same table.
HostOverrides::State& HostOverrides::state() const {
  static State s;
  return s;
}

void HostOverrides::set(std::string_view host, std::vector<IpAddress> addresses) {
  // A single answer, which lookup returns on every call.
  set_sequence(host, {std::move(addresses)});
}

void HostOverrides::set_sequence(std::string_view host, std::vector<std::vector<IpAddress>> answers) {
  State& s = state();
  std::lock_guard lock(s.mu);
  State::Entry e;
  e.answers = std::move(answers);
  // An empty sequence becomes one empty answer, so lookup can index answers.size() - 1, and
  // resolve reports "no such host".
  if (e.answers.empty()) e.answers.emplace_back();
  // The key is normalized the same way as in lookup, stalls and lookups. Assigning replaces any
  // earlier entry and resets its counter.
  s.hosts[lower(strip_brackets(host))] = std::move(e);
}

void HostOverrides::stall(std::string_view host) {
  State& s = state();
  std::lock_guard lock(s.mu);
  State::Entry e;
  // A stalled entry still has one empty answer, so lookup on it stays in range.
  e.answers.emplace_back();
  e.stalled = true;
  s.hosts[lower(strip_brackets(host))] = std::move(e);
}

bool HostOverrides::stalls(std::string_view host) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.hosts.find(lower(strip_brackets(host)));
  if (it == s.hosts.end() || !it->second.stalled) return false;
  // Stalled resolutions count as lookups too.
  ++it->second.lookups;
  return true;
}

void HostOverrides::redirect(const IpAddress& from, const IpAddress& to) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Appended, and connect_target returns the first match, so an earlier redirect for the same
  // address wins.
  s.redirects.emplace_back(from, to);
}

void HostOverrides::clear() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.hosts.clear();
  s.redirects.clear();
}

std::optional<std::vector<IpAddress>> HostOverrides::lookup(std::string_view host) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.hosts.find(lower(strip_brackets(host)));
  if (it == s.hosts.end()) return std::nullopt;
  State::Entry& e = it->second;
  ++e.lookups;
  // The answers go out in order and the last one repeats. With answers A and B, the calls get A
  // (next becomes 1), B (next becomes 2), then min(2, 1) = 1 gives B again. next stops at the
  // size.
  std::size_t i = std::min(e.next, e.answers.size() - 1);
  if (e.next < e.answers.size()) ++e.next;
  return e.answers[i];
}

// Linear scan over redirects; an address with no redirect is returned unchanged.
IpAddress HostOverrides::connect_target(const IpAddress& address) const {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (const auto& [from, to] : s.redirects) {
    if (from == address) return to;
  }
  return address;
}

// Returns 0 for a host without an entry; counts last until set, stall or clear replaces the entry.
int HostOverrides::lookups(std::string_view host) const {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.hosts.find(lower(strip_brackets(host)));
  return it == s.hosts.end() ? 0 : it->second.lookups;
}

// ---------------------------------------------------------------------------
// Resolving

namespace {

// getaddrinfo cannot be interrupted, so it runs on its own thread; a caller
// whose context ends first leaves, and the thread finishes on its own.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  // Written under mu by run_lookup, together with result, and read under mu by resolve.
  bool finished = false;
  ResolveResult result;
};

// The shared_ptr keeps Lookup alive after a cancelled caller has returned, and host is owned
// because the caller's view may be gone.
void run_lookup(const std::shared_ptr<Lookup>& lookup, std::string host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  ResolveResult r;
  if (rc != 0) {
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : gai_strerror(rc);
    r.err = Error("lookup " + host + ": " + why);
  } else {
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      IpAddress a;
      if (ai->ai_family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
        a = IpAddress::from_bytes(reinterpret_cast<const std::uint8_t*>(&sin->sin_addr), 4);
      } else if (ai->ai_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
        a = IpAddress::from_bytes(sin6->sin6_addr.s6_addr, 16);
      }
      // Keeps the first occurrence of each address, in getaddrinfo's order.
      if (a.valid() && std::find(r.addresses.begin(), r.addresses.end(), a) == r.addresses.end()) {
        r.addresses.push_back(a);
      }
    }
    freeaddrinfo(res);
    // A reply holding only other families yields no address and is treated as an unknown host.
    if (r.addresses.empty()) r.err = Error("lookup " + host + ": no such host");
  }
  {
    // The result is published under the lock and the notify comes after releasing it.
    std::lock_guard lock(lookup->mu);
    lookup->result = std::move(r);
    lookup->finished = true;
  }
  lookup->cv.notify_all();
}

}  // namespace

ResolveResult resolve(const Context& ctx, std::string_view host_in) {
  ResolveResult r;
  std::string_view host = strip_brackets(host_in);
  if (ctx.done()) {
    r.err = ctx.err();
    return r;
  }
  if (auto literal = IpAddress::parse(host)) {
    r.addresses.push_back(*literal);
    return r;
  }
  if (HostOverrides::global().stalls(host)) {
    // Blocks until the context ends, then returns its error.
    ctx.wait();
    r.err = ctx.err();
    return r;
  }
  if (auto answer = HostOverrides::global().lookup(host)) {
    r.addresses = std::move(*answer);
    if (r.addresses.empty()) r.err = Error("lookup " + std::string(host) + ": no such host");
    return r;
  }
  // getaddrinfo reads c_str() only up to the first NUL, so "a\0b" would resolve as "a"; such names
  // are refused instead.
  if (host.empty() || host.find('\0') != std::string_view::npos) {
    r.err = Error("lookup " + std::string(host) + ": no such host");
    return r;
  }
  auto lookup = std::make_shared<Lookup>();
  // Detached: a caller whose context ends does not wait for getaddrinfo to return.
  std::thread(run_lookup, lookup, std::string(host)).detach();
  // Taking the lock before notifying means the waiter is either not yet at its predicate check or
  // already waiting, so the wake cannot fall between the two.
  auto sub = ctx.on_done([lookup] {
    { std::lock_guard lock(lookup->mu); }
    lookup->cv.notify_all();
  });
  std::unique_lock lock(lookup->mu);
  lookup->cv.wait(lock, [&] { return lookup->finished || ctx.done(); });
  // If the lookup finished and the context also ended, the lookup result wins.
  if (lookup->finished) return std::move(lookup->result);
  r.err = ctx.err();
  return r;
}

// ---------------------------------------------------------------------------
// Connecting

Socket& Socket::operator=(Socket&& o) noexcept {
  // Self-move guard; reset closes the current descriptor before taking the other's.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Socket::reset() {
  // reset is idempotent: fd_ is -1 afterwards.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

const Error& dial_timeout_error() {
  // A single shared instance, passed to Error::wrap as the wrapped error.
  static const Error e("i/o timeout");
  return e;
}

const Error& address_refused_error() {
  static const Error e("address refused by policy");
  return e;
}

DialResult connect_address(const Context& ctx, const IpAddress& address, std::uint16_t port,
                           const DialOptions& options) {
  DialResult r;
  r.address = address;
  // Messages and r.address name the requested address, not a redirect target.
  const std::string what = "dial tcp " + host_port(address, port);
  if (!address.valid()) {
    r.err = Error(what + ": invalid address");
    return r;
  }
  if (ctx.done()) {
    r.err = ctx.err();
    return r;
  }
  // Redirects apply after the validity and context checks; the target's family alone decides the
  // sockaddr layout below.
  const IpAddress target = HostOverrides::global().connect_target(address);

  sockaddr_storage ss{};
  socklen_t len = 0;
  if (target.is_v4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, target.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, target.data(), 16);
    len = sizeof(sockaddr_in6);
  }

  // Non-blocking so the connect can be bounded by poll; CLOEXEC keeps the descriptor out of child
  // processes.
  Socket sock(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    r.err = Error(what + ": socket: " + errno_text(errno));
    return r;
  }
  int one = 1;
  setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (options.keep_alive.count() > 0) {
    // The count is clamped to 32767 before narrowing to int; the same value is used as the idle
    // time and as the probe interval.
    int secs = static_cast<int>(std::min<std::int64_t>(options.keep_alive.count(), 32767));
    setsockopt(sock.fd(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(sock.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    setsockopt(sock.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  }

  int rc;
  do {
    rc = ::connect(sock.fd(), reinterpret_cast<sockaddr*>(&ss), len);
  } while (rc != 0 && errno == EINTR);
  // EINPROGRESS means the connect is pending and handled below; any other error is final. A
  // connect that succeeds at once skips the wait.
  if (rc != 0 && errno != EINPROGRESS) {
    r.err = Error(what + ": connect: " + errno_text(errno));
    return r;
  }
  if (rc != 0) {
    // Wait for the connection, the time limit or the context, whichever
    // comes first; an eventfd lets a cancelling thread wake the poll.
    Socket wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
      r.err = Error(what + ": eventfd: " + errno_text(errno));
      return r;
    }
    const int wake_fd = wake.fd();
    // sub is declared after wake, so it is destroyed first, before the eventfd is closed.
    auto sub = ctx.on_done([wake_fd] {
      std::uint64_t v = 1;
      [[maybe_unused]] auto n = ::write(wake_fd, &v, sizeof v);
    });
    // Takes the earlier of the dial timeout and the context deadline; context_deadline records
    // that the context's one won.
    auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
    bool context_deadline = false;
    if (auto d = ctx.deadline(); d && *d < deadline) {
      deadline = *d;
      context_deadline = true;
    }
    for (;;) {
      // A wake from the eventfd surfaces here; the eventfd is not drained, because the loop
      // returns.
      if (ctx.done()) {
        r.err = ctx.err();
        return r;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (ctx.done()) {
          r.err = ctx.err();
        } else if (context_deadline) {
          // The context's own timer may not have fired yet.
          r.err = context_deadline_exceeded();
        } else {
          r.err = Error::wrap(what + ": " + dial_timeout_error().message(), dial_timeout_error());
        }
        return r;
      }
      pollfd fds[2] = {{sock.fd(), POLLOUT, 0}, {wake_fd, POLLIN, 0}};
      // One millisecond is added because duration_cast truncates, so 2.4 ms left polls for 3 and
      // does not wake early and spin. The 60000 cap makes the loop recheck at least once a minute.
      int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
      if (n < 0 && errno != EINTR) {
        r.err = Error(what + ": poll: " + errno_text(errno));
        return r;
      }
      // Any event on the socket (writable, error or hangup) ends the wait, and SO_ERROR gives the
      // outcome. An event on the eventfd alone loops back to the context check.
      if (n > 0 && fds[0].revents != 0) break;
    }
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    if (getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) soerr = errno;
    if (soerr != 0) {
      r.err = Error(what + ": connect: " + errno_text(soerr));
      return r;
    }
  }
  // The socket is returned in blocking mode; an fcntl failure is ignored.
  int flags = fcntl(sock.fd(), F_GETFL);
  if (flags >= 0) fcntl(sock.fd(), F_SETFL, flags & ~O_NONBLOCK);
  r.socket = std::move(sock);
  return r;
}

// Addresses are tried in resolved order and the first successful connect is returned. The policy
// sees each address before any redirect, along with its class.
DialResult dial(const Context& ctx, std::string_view host, std::uint16_t port, const DialOptions& options) {
  DialResult r;
  ResolveResult resolved = resolve(ctx, host);
  if (resolved.err) {
    r.err = resolved.err;
    return r;
  }
  Error last_dial_error;
  Error last_refusal;
  for (const IpAddress& address : resolved.addresses) {
    if (ctx.done()) {
      r.err = ctx.err();
      return r;
    }
    if (options.policy) {
      if (Error refused = options.policy(address, classify(address))) {
        last_refusal = refused;
        continue;
      }
    }
    DialResult attempt = connect_address(ctx, address, port, options);
    if (!attempt.err) return attempt;
    last_dial_error = attempt.err;
  }
  // A context error wins, then the last connect failure. The final branch is reached only when no
  // connect was tried, and it adds the last refusal's message when there is one.
  if (ctx.done()) {
    r.err = ctx.err();
  } else if (last_dial_error) {
    r.err = last_dial_error;
  } else {
    std::string text = "dial " + std::string(host) + ": " + address_refused_error().message();
    if (last_refusal) text += ": " + last_refusal.message();
    r.err = Error::wrap(std::move(text), address_refused_error());
  }
  return r;
}

DialFunc make_dialer(DialOptions options) {
  // options are captured by value, so every call of the returned dialer uses the same copy.
  return [options = std::move(options)](const Context& ctx, const std::string& host, std::uint16_t port) {
    return dial(ctx, host, port, options);
  };
}

}  // namespace tv::net
