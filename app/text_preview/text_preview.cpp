#include "app/text_preview/text_preview.h"

#include <memory>
#include <string>

#include "app/binding/typed_binding.h"
#include "controllers/rows/service.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

constexpr std::string_view kTextPreviewLane = "text-preview";

rows::Outcome failed(std::int64_t status, std::string error) {
  return tessik::localAnswer(status, std::move(error), json::Value::object());
}

// The address as the success line shows it: no user information, query or
// fragment (presigned addresses carry their signature in the query).
std::string previewURLForLog(std::string_view url) {
  std::string safe = tessik::safeEndpointForLog(url);
  if (const std::size_t q = safe.find('?'); q != std::string::npos) safe.resize(q);
  return safe;
}

// The length a lead byte announces; 0 for a byte that leads nothing.
std::size_t announcedLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 0;
  if (b >= 0xC0) return 2;
  return 0;
}

}  // namespace

std::size_t textPreviewLimit(std::int64_t asked) {
  if (asked <= 0) return kTextPreviewDefaultBytes;
  if (static_cast<std::uint64_t>(asked) > kTextPreviewMaxBytes) return kTextPreviewMaxBytes;
  return static_cast<std::size_t>(asked);
}

std::string_view withoutCutCharacter(std::string_view bytes) {
  // The last lead byte within three bytes of the end, past continuation bytes only.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t want = announcedLength(b);
    if (want > back) bytes.remove_suffix(back);
    break;
  }
  return bytes;
}

rows::Outcome fetchTextPreview(const Context& ctx, net::Client& client, std::string_view rawURL,
                               std::int64_t maxBytes) {
  const std::string address(text::trim(rawURL));
  if (address.empty()) return failed(400, "preview URL is empty");
  url::ParseResult parsed = url::parse(address);
  if (parsed.err) return failed(400, "invalid preview URL");
  if (parsed.url.scheme != "http" && parsed.url.scheme != "https") {
    return failed(400, "unsupported preview URL scheme");
  }
  // An address that parses but names nowhere to send to ("http:x").
  if (Error err = tessik::checkRequestUrl(address)) return failed(400, err.message());

  net::Request request;
  request.method = "GET";
  request.url = address;
  request.headers.set("Accept", "text/plain,application/json,text/*,*/*");
  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) return failed(502, sent.err.message());
  net::Response& reply = sent.response;

  if (!net::is_success(reply.status)) {
    const std::string head = reply.close_after_head(kTextPreviewErrorBytes);
    return failed(reply.status, text::sprintf("preview fetch failed (%d): %s", reply.status, text::trim(head)));
  }

  const std::size_t limit = textPreviewLimit(maxBytes);
  std::string body;
  // A longer file is cut at the limit (a preview shows its start); the rest
  // is never fetched.
  bool truncated = false;
  Error readErr = reply.read_at_most(limit, body, &truncated);
  reply.close();
  if (readErr) return failed(502, readErr.message());
  if (truncated) body.resize(withoutCutCharacter(body).size());
  if (!text::valid_utf8(body)) return failed(415, "file is not UTF-8 text");

  const std::string contentType = reply.headers.get("Content-Type");
  text::log_printf("[drive-share] FetchTextPreviewFromURL success url=%q content_type=%q bytes=%d truncated=%v",
                   previewURLForLog(address), contentType, body.size(), truncated);
  json::Value preview = json::Value::object();
  preview.set("content_type", json::Value(std::string(text::trim(contentType))));
  preview.set("text", json::Value(std::move(body)));
  preview.set("truncated", json::Value(truncated));
  return tessik::localAnswer(reply.status, "", std::move(preview));
}

rows::Outcome TextPreviews::FetchTextPreviewFromURL(std::string_view url, std::int64_t maxBytes) {
  std::shared_ptr<net::Client> client = services().client(rows::ClientKind::kAPI);
  if (!client) return failed(502, "no HTTP client");
  return fetchTextPreview(services().context(), *client, url, maxBytes);
}

namespace {

constexpr BoundOperation<TextPreviews> kTextPreviewOperations[] = {
    bind<&TextPreviews::FetchTextPreviewFromURL>("FetchTextPreviewFromURL"),
};

}  // namespace

void TextPreviews::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kTextPreviewOperations, bindings, kTextPreviewLane);
}

}  // namespace tv::app
