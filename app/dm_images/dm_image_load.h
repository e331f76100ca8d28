#pragma once
// Loading one direct-message image: the download description from the chat
// service, the bytes from its signed URL through the guarded image client,
// and the data URL made of them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::app {

inline constexpr std::size_t kNativeDMImageMaxBytes = 32 * 1024 * 1024;
inline constexpr std::string_view kNativeDMImageAccept =
    "image/avif,image/webp,image/png,image/jpeg,image/gif,image/bmp,image/x-icon";

// A member of a download description: the object's own, else inside its
// "download" object, else inside its "response" object; only texts that are
// not blank count, trimmed. "" when none.
std::string nativeDownloadField(const json::Value& description, std::string_view name);

struct AuthorizedImage {
  std::shared_ptr<const std::string> dataURL;  // set only with status 200
  int status = 0;
};

// Fetches an image from a signed URL through `client`: 403 without a
// request when `stillCurrent` says the session changed or `expiry` has
// passed; 400 for a URL the image guard refuses; 502 for a transport failure
// (logged by its kind only, never the URL) or an empty body; the server's
// status when not 200; 413 over 32 MiB (declared or read); 415 for a type
// that is not an image. The request ends at `expiry` at the latest.
AuthorizedImage readAuthorizedImage(const Context& ctx, net::Client& client, Clock& clock, std::string_view url,
                                    WallTime expiry, const std::function<bool()>& stillCurrent);

}  // namespace tv::app
