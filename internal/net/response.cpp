// Responses: the body read on demand, read whole within a bound, a refused
// reply's head, the declared length.
#include "internal/net/http.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

namespace tv::net {
namespace {

class MemoryBody : public BodyReader {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    std::lock_guard lock(mu_);
    got = 0;
    if (closed_) return body_closed_error();
    got = std::min(size, bytes_.size() - off_);
    std::memcpy(buf, bytes_.data() + off_, got);
    off_ += got;
    return Error();
  }
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  std::string bytes_;
  std::size_t off_ = 0;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<BodyReader> memory_body(std::string bytes) { return std::make_shared<MemoryBody>(std::move(bytes)); }

Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    close();
    status = o.status;
    reason = std::move(o.reason);
    http_version = o.http_version;
    headers = std::move(o.headers);
    url = std::move(o.url);
    body_ = std::move(o.body_);
    pushback_ = std::move(o.pushback_);
    closers_ = std::move(o.closers_);
  }
  return *this;
}

Response::~Response() { close(); }

std::string Response::status_line() const {
  std::string text = reason.empty() ? std::string(status_text(status)) : reason;
  return std::to_string(status) + (text.empty() ? "" : " " + text);
}

Error Response::read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  if (size == 0) return Error();
  if (!pushback_.empty()) {
    got = std::min(size, pushback_.size());
    std::memcpy(buf, pushback_.data(), got);
    pushback_.erase(0, got);
    return Error();
  }
  if (!body_) return Error();
  return body_->read(buf, size, got);
}

Error Response::read_at_most(std::size_t limit, std::string& out, bool* more) {
  if (more) *more = false;
  char buf[16384];
  std::size_t taken = 0;
  while (taken < limit) {
    std::size_t got = 0;
    Error err = read(buf, std::min(sizeof buf, limit - taken), got);
    if (err) return err;
    if (got == 0) return Error();
    out.append(buf, got);
    taken += got;
  }
  if (more) {
    // Look one byte ahead so the caller knows whether the body went on.
    std::size_t got = 0;
    Error err = read(buf, 1, got);
    if (err) return err;
    if (got == 1) {
      *more = true;
      unread(std::string(buf, 1));
    }
  }
  return Error();
}

Error Response::read_all(std::string& out, std::size_t limit) {
  bool more = false;
  if (Error err = read_at_most(limit, out, &more)) return err;
  if (more) {
    return Error::wrap(body_too_large_error().message() + " (more than " + std::to_string(limit) + " bytes)",
                       body_too_large_error());
  }
  return Error();
}

std::string Response::close_after_head(std::size_t limit) {
  std::string head;
  (void)read_at_most(limit, head);
  close();
  return head;
}

std::optional<std::uint64_t> Response::declared_length() const {
  const std::string value = headers.get("Content-Length");
  std::string_view v = value;
  const std::size_t first = v.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  v = v.substr(first, v.find_last_not_of(" \t") - first + 1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (end != v.data() + v.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return n;
}

void Response::unread(std::string bytes) { pushback_.insert(0, bytes); }

void Response::close() {
  if (body_) {
    body_->close();
    body_.reset();
  }
  pushback_.clear();
  auto closers = std::move(closers_);
  closers_.clear();
  for (auto& fn : closers) {
    if (fn) fn();
  }
}

}  // namespace tv::net
