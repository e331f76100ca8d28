/*
 * Fetches a channel's update manifest over https and turns it into an offer for the running
 * platform. newUpdateClient builds a client whose redirect policy refuses any hop off https or
 * past the redirect limit. NewChecker is the only way to get a Checker, as the constructor is
 * private. It fixes the platform key, base URL, client and options once. CheckForUpdate then reads
 * only that state, running these steps in order: URL, bounded fetch, parse, signature, channel and
 * platform match, artifact choice, version compare, result.
 */
#include "internal/updater/checker.h"

#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/updater/signature.h"
#include "internal/url/url.h"

namespace tv::updater {
namespace {

std::string trimBase(std::string_view base) {
  std::string_view b = text::trim(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return std::string(b);
}

}  // namespace

std::shared_ptr<net::Client> newUpdateClient(std::chrono::milliseconds timeout,
                                             std::shared_ptr<net::Transport> transport) {
  net::ClientOptions o;
  if (transport) o.transport = std::move(transport);
  o.timeout = timeout;
  o.follow_redirects = true;
  // A signed manifest names its package's digest, but an unsigned feed and
  // the manifest fetch itself rely on the transport: never step down to
  // plain http.
  o.redirect_policy = [max = o.max_redirects](net::Request& next, const std::vector<const net::Request*>& via) {
    // `via` holds the requests already sent, so a chain stops once it has more than `max` of them.
    // `max` is copied from the options' value when the lambda is built.
    if (static_cast<int>(via.size()) > max) return Error("stopped after " + std::to_string(max) + " redirects");
    url::ParseResult u = url::parse(next.url);
    // A next URL that fails to parse is refused the same way as one off https. The scheme is
    // compared without case, so "HTTPS" passes.
    if (u.err || !text::equal_fold(u.url.scheme, "https")) return Error("update redirect leaves https");
    return Error();
  };
  return std::make_shared<net::Client>(std::move(o));
}

Error NewChecker(const UpdateBuild& build, std::string_view baseURL, std::shared_ptr<net::Client> client,
                 std::optional<CheckerOptions> options, std::unique_ptr<Checker>* out) {
  std::unique_ptr<Checker> c(new Checker());
  // On failure `out` is left untouched and no Checker is returned.
  if (Error err = DetectPlatformKey(build.os, build.arch, &c->platformKey_)) return err;
  c->baseURL_ = trimBase(baseURL);
  // Only a base that is blank after trimming falls back to the build's feed.
  if (c->baseURL_.empty()) c->baseURL_ = trimBase(build.builtInFeedURL);
  c->client_ = client ? std::move(client) : newUpdateClient(kCheckRequestTimeout);
  if (options) c->options_ = std::move(*options);
  *out = std::move(c);
  return {};
}

Error BuildManifestURL(std::string_view baseURL, std::string_view channel, std::string* out) {
  std::string normalised;
  if (Error err = ValidateChannel(channel, &normalised)) return err;
  url::ParseResult parsed = url::parse(trimBase(baseURL));
  if (parsed.err) return text::errorf("parse update base url: %w", parsed.err);
  url::Url& u = parsed.url;
  if (!text::equal_fold(u.scheme, "https")) return Error("update base url must use https");
  std::string path = url::clean_path(u.path + "/" + normalised + "/update.json");
  if (!path.starts_with('/')) path = "/" + path;
  u.path = std::move(path);
  u.raw_path.clear();
  *out = u.string();
  return {};
}

Error validateHTTPSURL(std::string_view raw) {
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return Error("update url is empty");
  url::ParseResult parsed = url::parse(trimmed);
  if (parsed.err) return text::errorf("invalid update url: %w", parsed.err);
  if (!text::equal_fold(parsed.url.scheme, "https")) return Error("update url must use https");
  if (parsed.url.host.empty()) return Error("update url missing host");
  return {};
}

OrError<std::optional<UpdateInfo>> Checker::CheckForUpdate(const Context& ctx, std::string_view currentVersion,
                                                           std::string_view channel) const {
  std::string manifestURL;
  if (Error err = BuildManifestURL(baseURL_, channel, &manifestURL)) return err;
  net::Request request;
  request.url = manifestURL;
  net::HttpResult sent = client_->send(ctx, std::move(request));
  if (sent.err) return text::errorf("fetch manifest: %w", sent.err);
  net::Response& response = sent.response;
  if (!net::is_success(response.status)) {
    return text::errorf("manifest request failed: status %d", response.status);
  }
  // Bounded before anything is parsed or verified: an endless or huge body
  // is refused, signed or not.
  std::string body;
  if (Error err = response.read_all(body, kManifestBodyLimit)) {
    // An over-limit body gets its own message naming the limit; any other read error is wrapped as
    // it is.
    if (err.is(net::body_too_large_error())) {
      return text::errorf("decode manifest: manifest is larger than %d bytes", kManifestBodyLimit);
    }
    return text::errorf("decode manifest: %w", err);
  }
  response.close();

  Manifest m;
  if (Error err = ParseManifest(body, &m)) return err;
  bool verified = false;
  // A signature present in the manifest is always checked, even when none is required. An unsigned
  // manifest passes only when signatures are not required, and then `verified` stays false.
  if (options_.requireSignedManifest || !text::trim(m.ManifestSignature).empty()) {
    const encoding::Time now = options_.now ? options_.now() : encoding::kZeroTime;
    if (Error err = VerifyManifestSignature(&m, options_.trustedManifestKeys, now)) return err;
    verified = true;
  }
  // The requested channel is trimmed and lowered before the compare; the manifest's channel is
  // compared exactly as parsed.
  const std::string requested = text::to_lower(text::trim(channel));
  if (m.Channel != requested) {
    return text::errorf("manifest channel mismatch: requested %s got %s", requested, m.Channel);
  }
  auto entry = m.Platforms.find(platformKey_);
  if (entry == m.Platforms.end()) return text::errorf("manifest does not provide platform %s", platformKey_);
  SelectedArtifact selected;
  if (Error err = selectArtifactForPlatform(platformKey_, entry->second, options_.linuxPackages, &selected)) {
    return err;
  }
  if (text::trim(selected.SHA256).empty()) return Error("manifest sha256 is empty");
  if (Error err = validateHTTPSURL(selected.URL)) return err;

  std::string installed;
  if (Error err = NormalizeCurrentVersionForCompare(currentVersion, &installed)) return err;
  const std::string_view entryVersion = text::trim(entry->second.Version);
  // The platform entry's own version, when it is not blank, overrides the manifest's top-level
  // version.
  const std::string candidate = entryVersion.empty() ? m.Version : std::string(entryVersion);
  int cmp = 0;
  if (Error err = CompareVersions(candidate, installed, &cmp)) return err;
  // A candidate equal to or older than the installed version gives an empty result with no error.
  if (cmp <= 0) return std::optional<UpdateInfo>();

  UpdateInfo info;
  if (Error err = IsUpdateRequired(installed, &m, &info.Required, &info.RequiredReason)) return err;
  info.CurrentVersion = std::string(currentVersion);
  info.Version = candidate;
  info.Channel = m.Channel;
  info.PubDate = m.PubDate;
  info.Notes = m.Notes;
  info.MinSupportedVersion = m.MinSupportedVersion;
  info.Force = m.Force;
  info.PlatformKey = platformKey_;
  info.URL = selected.URL;
  info.SHA256 = selected.SHA256;
  info.Size = selected.Size;
  info.SignatureVerified = verified;
  // The raw body is kept only when its signature held, so it can be written beside the download
  // later.
  if (verified) info.SignedManifest = std::move(body);
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace tv::updater
