#pragma once
// A TCP relay on 127.0.0.1 that gives a loopback connection the round-trip
// time of a real network: every chunk it reads from one side is written to
// the other side a fixed one-way delay later, in the order it was read, in
// both directions. A connection's first bytes from the client are also held
// for one round trip after it was accepted, as the TCP handshake of a real
// path would hold them (on loopback the handshake costs nothing).
//
// It models latency only: no bandwidth limit, no loss, no reordering. It
// runs one thread of its own; a relayed connection's end (a half-close
// included) reaches the other side after the same delay.
#include <chrono>
#include <cstdint>
#include <memory>

namespace tv::testing {

class DelayRelay {
 public:
  struct Options {
    std::uint16_t upstream_port = 0;              // 127.0.0.1:<port> receives every connection
    std::chrono::microseconds one_way_delay{0};  // each direction
  };

  // Listens on a free port of 127.0.0.1; throws std::runtime_error when it
  // cannot.
  explicit DelayRelay(Options options);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const;
  // Connections accepted so far.
  int connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::testing
