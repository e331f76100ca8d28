#pragma once
// The layer under the websocket stream of the client: it watches the frame
// headers the server sends as their bytes arrive, and it keeps a failing
// TLS teardown from hiding why a connection was failed.
//
// Beast refuses a frame that announces more than the message limit when the
// header arrives, but it takes a 64-bit length with its top bit set (which
// the protocol forbids) as a huge length. The watcher rewrites such a length
// to zero before the parser sees it; zero is not a valid 64-bit length
// either, so the parser fails the connection with a protocol error (1002) at
// once instead of waiting for payload that never comes.
#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tv::net {

// Follows the server-to-client byte stream: the HTTP answer to the upgrade,
// then frame after frame.
class FrameHeaderWatch {
 public:
  // Looks at `n` bytes that just arrived, in order, and rewrites a forbidden
  // length in place.
  void inspect(unsigned char* p, std::size_t n);
  // True once a header announced a 64-bit length with its top bit set.
  bool bad_length() const { return bad_length_; }

 private:
  enum class Phase { head, header, payload, stopped };
  Phase phase_ = Phase::head;
  std::uint32_t tail_ = 0;  // the last four bytes of the HTTP head
  unsigned char header_[14] = {};
  std::size_t have_ = 0;
  std::size_t need_ = 2;
  std::uint64_t payload_left_ = 0;
  int zero_left_ = 0;  // length bytes still to clear
  bool bad_length_ = false;
};

template <class Base>
class GuardedStream : public Base {
 public:
  using Base::Base;

  FrameHeaderWatch& watch() { return watch_; }
  const FrameHeaderWatch& watch() const { return watch_; }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    auto ex = boost::asio::get_associated_executor(handler, this->get_executor());
    Base::async_read_some(
        buffers, boost::asio::bind_executor(
                     ex, [this, buffers, h = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                            std::size_t n) mutable {
                       std::size_t left = n;
                       for (auto it = boost::asio::buffer_sequence_begin(buffers);
                            left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
                         boost::asio::mutable_buffer b = *it;
                         std::size_t take = b.size() < left ? b.size() : left;
                         watch_.inspect(static_cast<unsigned char*>(b.data()), take);
                         left -= take;
                       }
                       std::move(h)(ec, n);
                     }));
  }

 private:
  FrameHeaderWatch watch_;
};

// The closing handshake runs after the close frames were exchanged or after
// the client failed the connection; either way the outcome is already
// decided. A server that keeps sending while TLS shuts down makes the
// teardown fail ("application data after close notify"), and Beast would
// report that failure in place of the cause, so the teardown never fails.
template <class Base, class Handler>
void async_teardown(boost::beast::role_type role, GuardedStream<Base>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  auto ex = boost::asio::get_associated_executor(handler, stream.get_executor());
  async_teardown(role, static_cast<Base&>(stream),
                 boost::asio::bind_executor(ex, [h = std::forward<Handler>(handler)](boost::system::error_code) mutable {
                   std::move(h)(boost::system::error_code{});
                 }));
}

}  // namespace tv::net
