/*
 * Loading of one direct-message image. NativeDMImages::loadLocked marks an entry as loading,
 * publishes it, and queues a NativeDMImageLoad on the image-load slots; when a slot frees, a
 * spawned task calls run. run asks the chat service for a download description, waits out the
 * store-wide rate-limit cooldown in notBefore_, and works out the expiry. It then either reuses
 * the entry's previous data URL when the content version matches, or fetches the bytes through
 * readAuthorizedImage. complete takes the store lock, drops stale jobs, fits the image into the
 * byte budget, and publishes it as ready or failed.
 */
#include "app/dm_images/dm_image_load.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/dm_images/dm_image_store.h"
#include "app/dm_images/store_lock.h"
#include "controllers/http/mime.h"
#include "controllers/tessik/drive_attachments/attachments.h"
#include "controllers/tessik/drive_attachments/drive_operations.h"
#include "internal/encoding/base64.h"
#include "internal/encoding/times.h"
#include "internal/net/dial.h"
#include "internal/outbound/address_guard.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

// Keeps the value only when it is a text that is not blank once trimmed; numbers, objects and
// blank texts all give nullptr.
const json::Value* blankFree(const json::Value* v) {
  if (!v) return nullptr;
  auto s = v->as_string();
  if (!s || text::trim(*s).empty()) return nullptr;
  return v;
}

// A text that fails to parse as RFC 3339 gives no time.
std::optional<WallTime> parseTime(std::string_view text) {
  encoding::Time t;
  if (encoding::parse_rfc3339(text, &t)) return std::nullopt;
  return encoding::to_wall(t);
}

// Exact match on the media type's essence; any image type not listed here, such as SVG, is
// refused.
bool allowedImageType(std::string_view t) {
  for (std::string_view ok : {"image/avif", "image/webp", "image/png", "image/jpeg", "image/gif", "image/bmp",
                              "image/x-icon", "image/vnd.microsoft.icon"}) {
    if (t == ok) return true;
  }
  return false;
}

// The short kind of a transport failure for the log: never its text, which
// may carry the signed URL.
std::string_view transportKind(const Error& err) {
  // Any failure that is not a timeout or TLS error is logged as dial.
  if (net::is_timeout(err)) return "timeout";
  if (err.is(net::tls_error())) return "tls";
  return "dial";
}

}  // namespace

// A blank or non-text member falls through to the inner objects; e.g. {"url":"
// ","download":{"url":" x "}} gives "x".
std::string nativeDownloadField(const json::Value& description, std::string_view name) {
  auto look = [&](const json::Value& obj) -> std::optional<std::string> {
    if (const json::Value* v = blankFree(obj.get(name))) return std::string(text::trim(*v->as_string()));
    return std::nullopt;
  };
  // A description that is not an object gives "" before any lookup.
  if (!description.is_object()) return "";
  if (auto v = look(description)) return *v;
  for (std::string_view inner : {"download", "response"}) {
    const json::Value* o = description.get(inner);
    if (o && o->is_object()) {
      if (auto v = look(*o)) return *v;
    }
  }
  return "";
}

AuthorizedImage readAuthorizedImage(const Context& ctx, net::Client& client, Clock& clock, std::string_view url,
                                    WallTime expiry, const std::function<bool()>& stillCurrent) {
  // Checked before the URL is parsed, so a stale session or a passed expiry never makes a request.
  if (!stillCurrent() || expiry <= clock.wall()) return {nullptr, 403};
  auto parsed = url::parse(url);
  if (parsed.err || !outbound::validateNativeImageURL(&parsed.url)) return {nullptr, 400};

  // The request's time limit is the time left until expiry, clamped at zero; an expiry 5 s away
  // ends the request after 5 s.
  auto [reqCtx, stop] = with_timeout(ctx, std::max<Duration>(expiry - clock.wall(), Duration::zero()));
  // A plain variable: clang 14 lambdas cannot capture a structured binding.
  auto cancel = std::move(stop);
  net::Request req;
  req.url = std::string(url);
  req.headers.set("Accept", std::string(kNativeDMImageAccept));
  net::HttpResult got = client.send(reqCtx, std::move(req));
  if (got.err) {
    // The error path has no response to close, only the timeout to release.
    cancel();
    // A request the client refuses as invalid counts as a bad URL (400) and is not logged.
    if (got.err.is(net::invalid_request_error())) return {nullptr, 400};
    text::log_printf("desktop_image_download status=error stage=transport error_type=%s", transportKind(got.err));
    return {nullptr, 502};
  }
  net::Response& resp = got.response;
  // Every return after a response closes it and releases the timeout.
  auto give = [&](AuthorizedImage out) {
    resp.close();
    cancel();
    return out;
  };
  if (resp.status != 200) return give({nullptr, resp.status});
  // A declared length over the limit is refused before any body is read.
  if (auto n = resp.declared_length(); n && *n > kNativeDMImageMaxBytes) return give({nullptr, 413});
  std::string bytes;
  bool tooLong = false;
  // Without a declared length the read stops at the limit and sets tooLong, which is then answered
  // with 413.
  if (resp.read_at_most(kNativeDMImageMaxBytes, bytes, &tooLong) || bytes.empty()) return give({nullptr, 502});
  if (tooLong) return give({nullptr, 413});
  std::string type = http::mime_essence(resp.headers.get("Content-Type"));
  // A missing or generic Content-Type is replaced by a type sniffed from the bytes.
  if (type.empty() || type == "application/octet-stream") type = http::mime_essence(http::sniff_content_type(bytes));
  if (!allowedImageType(type)) return give({nullptr, 415});
  // Rechecked after the read, because the session, the context or the expiry may have changed
  // during the download.
  if (!stillCurrent() || reqCtx.done() || expiry <= clock.wall()) return give({nullptr, 403});
  return give({std::make_shared<const std::string>(encoding::make_data_url(type, bytes)), 200});
}

// One load of one entry, on its own task, past the gate.
class NativeDMImageLoad {
 public:
  NativeDMImageLoad(std::shared_ptr<NativeDMImages> store, Context ctx, std::shared_ptr<NativeDMImageEntry> entry,
                    std::uint64_t job, NativeDMReference reference, std::shared_ptr<const std::string> candidate,
                    std::string candidateVersion)
      : store_(std::move(store)),
        ctx_(std::move(ctx)),
        entry_(std::move(entry)),
        job_(job),
        reference_(std::move(reference)),
        candidate_(std::move(candidate)),
        candidateVersion_(std::move(candidateVersion)) {}

  void run();

 private:
  // The load is current only while the session generation still equals the store's.
  bool current() const { return s().sessionGeneration() == store_->generation(); }
  const DMImageServices& s() const { return store_->services_; }
  bool waitCooldown(const Context& ctx, Duration deadline);
  rows::Outcome describe(const Context& ctx, const std::string& token);

  std::shared_ptr<NativeDMImages> store_;
  Context ctx_;
  std::shared_ptr<NativeDMImageEntry> entry_;
  std::uint64_t job_;
  NativeDMReference reference_;
  std::shared_ptr<const std::string> candidate_;
  std::string candidateVersion_;
};

// Loops because notBefore_ can move later while sleeping, when another load meets a 429. Returns
// true only once the cooldown has passed and ctx is live; the monotonic deadline, a failed sleep
// or reaching the deadline after waking all return false.
bool NativeDMImageLoad::waitCooldown(const Context& ctx, Duration deadline) {
  Clock& clock = *s().clock;
  for (;;) {
    WallTime notBefore;
    {
      StoreLock lock(*store_);
      // Read under the lock, but the sleep happens outside it so other loads are not held up.
      notBefore = store_->notBefore_;
    }
    const Duration left = notBefore - clock.wall();
    if (left <= Duration::zero()) return !ctx.done();
    const Duration limit = deadline - clock.monotonic();
    if (limit <= Duration::zero()) return false;
    if (!clock.sleep(std::min(left, limit), ctx)) return false;
    if (clock.monotonic() >= deadline) return false;
  }
}

// An "attachment" reference is described as a DM attachment under its dm_id; any other kind is
// described as a drive reference to a file in the reference's scope.
rows::Outcome NativeDMImageLoad::describe(const Context& ctx, const std::string& token) {
  const std::string id(referenceMember(reference_, "id"));
  if (referenceMember(reference_, "kind") == "attachment") {
    tessik::QueryValues query{{"context", "dm"}, {"dm_id", std::string(referenceMember(reference_, "dm_id"))}};
    return tessik::downloadAttachment(ctx, *s().apiClient, s().chatBaseURL, token, id, &query, true);
  }
  tessik::QueryValues query{{"item_type", "file"}, {"scope", std::string(referenceMember(reference_, "scope"))}};
  const tessik::ArgValue args[] = {id, std::move(query)};
  return rows::run(tessik::DownloadChatDriveRef, rows::RowCall{ctx, s().apiClient, s().chatBaseURL, token, 0, args});
}

void NativeDMImageLoad::run() {
  Clock& clock = *s().clock;
  // The limit starts past the gate: waiting for a slot costs none of it.
  const Duration deadline = clock.monotonic() + kNativeDMImageLoadLimit;
  // limitCtx bounds each call, while `deadline` bounds the loop itself on the monotonic clock.
  auto [limitCtx, releaseLimit] = with_timeout(ctx_, kNativeDMImageLoadLimit);
  const std::string token = s().accessToken();

  std::shared_ptr<const std::string> result;
  std::string version;
  WallTime expiry{};
  // Up to two 429s are waited out; a third falls through to the non-200 check below and ends the
  // load. One 403 from the image host is retried with a fresh description.
  int rateLimited = 0;
  int forbidden = 0;
  for (;;) {
    // An empty token or a changed session ends the load with no result, which complete turns into
    // a failure.
    if (clock.monotonic() >= deadline || limitCtx.done() || token.empty() || !current()) break;
    if (!waitCooldown(limitCtx, deadline)) break;
    auto described = describe(limitCtx, token);
    if (described.answered && described.status == 429 && rateLimited < 2) {
      // A refused metadata lookup comes back as an envelope with an error;
      // it is the same rate limit and cools the whole store down.
      const std::int64_t wait = std::clamp<std::int64_t>(tessik::retryAfterOf(described), 1, 30);
      {
        StoreLock lock(*store_);
        // Store-wide: every load's waitCooldown reads this before its next lookup.
        store_->notBefore_ = clock.wall() + std::chrono::seconds(wait);
      }
      ++rateLimited;
      continue;
    }
    if (described.err || !described.answered || described.status != 200 || !described.error.empty()) break;
    const json::Value& description = described.response;
    version = nativeDownloadField(description, "content_version");
    auto parsedExpiry = parseTime(nativeDownloadField(description, "expires_at"));
    // No expiry, or one already past, ends the load.
    if (!parsedExpiry || *parsedExpiry <= clock.wall()) break;
    expiry = *parsedExpiry;
    bool capped = true;
    // Each non-blank cap can only shorten the expiry; e.g. an expiry of 12:00 with a reference cap
    // of 11:30 becomes 11:30. A cap that fails to parse fails the load rather than being ignored.
    for (const std::string& cap : {std::string(referenceMember(reference_, "expires_at")),
                                   nativeDownloadField(description, "image_retention_expires_at")}) {
      if (cap.empty()) continue;
      auto t = parseTime(cap);
      if (!t) {
        capped = false;
        break;
      }
      expiry = std::min(expiry, *t);
    }
    if (!capped || expiry <= clock.wall()) break;
    if (candidate_ && !candidate_->empty() && !version.empty() && version == candidateVersion_) {
      result = candidate_;  // unchanged content: no bytes fetched
      break;
    }
    // Captured before the download so that stillCurrent spots a session change while the bytes are
    // read.
    const std::uint64_t generation = store_->generation();
    AuthorizedImage image =
        readAuthorizedImage(limitCtx, *s().imageClient, clock, nativeDownloadField(description, "url"), expiry,
                            [this, generation] { return s().sessionGeneration() == generation; });
    if (image.status == 403 && forbidden == 0) {
      forbidden = 1;  // a fresh description brings a fresh signed URL
      continue;
    }
    // Any status other than 200 leaves no result, and complete records a failure.
    if (image.status == 200) result = std::move(image.dataURL);
    break;
  }
  // Even a finished image is dropped when the load was cancelled or the session changed meanwhile.
  if (ctx_.done() || !current()) result.reset();
  // complete is called on every path, so the entry never stays in loading; the time limit is
  // released only afterwards.
  store_->complete(entry_, job_, std::move(result), version, expiry);
  releaseLimit();
}

// --- the store's side of loading ---------------------------------------------------

void NativeDMImages::loadLocked(const EntryPtr& e) {
  // No load for a closed store, a deleted entry, an entry already loading (cancel is set) or an
  // entry nobody subscribes to.
  if (closed_ || e->deleted || e->cancel || e->subscribers.empty()) return;
  e->timer.reset();
  ++e->timerSerial;
  e->timerAt = WallTime{};
  // The cancel stored in the entry marks it as loading until complete clears it.
  auto [ctx, cancel] = with_cancel(services_.context());
  e->cancel = cancel;
  // Each load gets a new job number; complete ignores any result whose job is not the entry's
  // latest.
  const std::uint64_t job = ++e->job;
  e->state.Status = "loading";
  e->state.URL.reset();
  e->state.Error.clear();
  // Published as loading, with the URL and error cleared, before the load is queued.
  publishLocked(*e);

  // The entry's previous data URL and version travel with the load, so unchanged content can be
  // reused without fetching bytes.
  auto load = std::make_shared<NativeDMImageLoad>(shared_from_this(), ctx, e, job, e->reference, e->dataURL,
                                                  e->version);
  ImageLoadSlots* slots = services_.slots;
  auto spawn = services_.spawn;
  // Runs when a slot is ours; the slot goes back when the load ends, or at
  // once when the program is quitting and no task can start.
  slots->enqueue(ctx, [slots, spawn, load] {
    const bool started = spawn("dm-image-load", [slots, load](const Context&) {
      load->run();
      slots->release();
    });
    if (!started) slots->release();
  });
}

void NativeDMImages::complete(const EntryPtr& e, std::uint64_t job, std::shared_ptr<const std::string> dataURL,
                              const std::string& version, WallTime expiry) {
  StoreLock lock(*this);
  // A result for a closed store, an entry no longer current, or an older job is dropped unseen.
  if (closed_ || !currentLocked(e) || job != e->job) return;
  // Cleared before it is called, so the entry no longer counts as loading and its context is
  // released.
  if (e->cancel) std::exchange(e->cancel, nullptr)();
  const WallTime now = services_.clock->wall();
  // A missing or empty image, a passed expiry or a changed session fails the entry; an entry
  // nobody subscribes to is then disposed of.
  if (!dataURL || dataURL->empty() || expiry <= now || services_.sessionGeneration() != generation_) {
    failLocked(*e);
    if (e->subscribers.empty()) disposeLocked(e);
    return;
  }
  const std::int64_t size = static_cast<std::int64_t>(dataURL->size());
  // Asks for eviction of only the growth, the new size minus what the entry already holds.
  evictLocked(size - static_cast<std::int64_t>(e->dataSize()), false);
  if (size + totalBytesLocked() - static_cast<std::int64_t>(e->dataSize()) > kNativeDMImageBudgetBytes) {
    // Over the budget with only subscribed entries left: this one fails
    // rather than pushing out an image someone shows.
    failLocked(*e);
    return;
  }
  e->dataURL = dataURL;
  e->version = version;
  e->expires = expiry;
  // Ten seconds of margin when more than 15 s remain: 60 s left gives 50 s of validity, while 12 s
  // left keeps the expiry itself.
  e->validUntil = expiry - now > std::chrono::seconds(15) ? expiry - std::chrono::seconds(10) : expiry;
  e->state.Status = "ready";
  e->state.URL = std::move(dataURL);
  e->state.Error.clear();
  publishLocked(*e);
  scheduleLocked(e);
}

}  // namespace tv::app
