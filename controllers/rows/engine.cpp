/*
 * Turns one row and one call into one HTTP exchange. prepare reads the bearer rule and the page's
 * arguments into a PreparedRequest (URL from the path template, query, body, headers), or a local
 * refusal, or a failure. run ties prepare, clientFor and exchange together, in that order.
 * exchange leaves building the request and reading the reply to the row's service codec. refuse,
 * write, answeredFailure, statusEnvelope, refusalPayload, failureText and buildRequest are the
 * pieces those codecs share.
 */
#include "controllers/rows/engine.h"

#include <charconv>
#include <optional>
#include <tuple>
#include <vector>

#include "internal/identity/account_ids.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::rows {
namespace {

// 24 bytes hold any int64 (the longest, -9223372036854775808, is 20 characters), so to_chars
// cannot fail here and its error code is dropped.
std::string decimal(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

std::string trimBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The number is 1-based among the page's values: index 0 reads "argument 1".
Error wrongKind(const OperationRow& row, std::size_t i) {
  return Error(std::string(row.name) + ": argument " + std::to_string(i + 1) + " has the wrong kind");
}

// The placeholder each path argument fills, in row order: the letter after
// each "%" but the base's.
std::vector<char> pathVerbs(std::string_view path) {
  // Example: "%s/api/%s/x/%d" gives {'s','d'}; the first placeholder is the base's and is skipped.
  // A '%' in the last position is ignored.
  std::vector<char> verbs;
  bool base = false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (base) verbs.push_back(path[i + 1]);
    base = true;
    ++i;
  }
  return verbs;
}

// One argument's value once read: what goes into a path, query or body.
struct Placed {
  // Each kind fills what its places need: text for a path, query or header, field for a body
  // member.
  std::string text;   // path segment (escaped) or query value
  json::Value field;  // body field value
};

}  // namespace

// With no entries in either map the URL is returned without being parsed, so a URL that would not
// parse only fails once there is something to add.
UrlResult addQueryParams(std::string_view url_text, const QueryValues* params, const QueryValues* kept) {
  const bool hasParams = params && !params->empty();
  const bool hasKept = kept && !kept->empty();
  if (!hasParams && !hasKept) return {std::string(url_text), {}};
  auto parsed = url::parse(url_text);
  if (parsed.err) return {{}, parsed.err};
  url::Values values = parsed.url.query();
  if (hasParams) {
    for (const auto& [key, value] : *params) {
      if (!value.empty()) values.set(key, value);
    }
  }
  if (hasKept) {
    // The kept entries are set after the others, so a key in both maps ends with the kept value,
    // even an empty one.
    for (const auto& [key, value] : *kept) values.set(key, value);
  }
  // The URL's existing query was read into values first, so its pairs survive unless a new entry
  // sets the same key.
  parsed.url.raw_query = values.encode();
  return {parsed.url.string(), {}};
}

// Arguments are read in row order. The first refusal or failure returns at once, with nothing sent
// and no token asked for under a non-required bearer rule.
Prepared prepare(const OperationRow& row, const RowCall& call) {
  Prepared out;
  const ServiceDescriptor& svc = *row.service;
  PreparedRequest& req = out.request;

  // The bearer rule. Under a required token a signed-out call is refused
  // before its arguments are read; otherwise the token is asked for once
  // the arguments are known to be sent.
  const bool bearer = row.bearer != RowBearer::kNone;
  // The token source is called lazily: under a required rule before any argument, otherwise only
  // after every argument has been accepted.
  auto token = [&call]() -> std::string {
    return call.tokenSource ? call.tokenSource() : std::string(call.token);
  };
  if (bearer && svc.bearer == Bearer::kRequired) {
    std::string held = token();
    std::string_view trimmed = text::trim(held);
    if (trimmed.empty()) {
      out.refused = Error(std::string(svc.signedOutError));
      out.refusedStatus = 401;
      return out;
    }
    req.sendBearer = true;
    // The trimmed token is sent, so a token of only blanks counts as signed out.
    req.token = std::string(trimmed);
  }

  std::vector<std::string> segments;  // in path order, already escaped
  QueryValues query;
  QueryValues keptQuery;  // written also when empty
  bool hasQuery = false;
  std::optional<json::Value> fields;
  std::size_t page = 0;  // the next page argument
  const std::vector<char> verbs = pathVerbs(row.path);
  std::size_t pathArg = 0;  // the next path argument
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    const ArgSpec& argDecl = row.args[i];
    // A verb is taken for each path argument, kSignedInUser included, before the kind checks
    // below, so verbs[k] always belongs to the k-th path argument.
    const char verb = argDecl.place == Place::kPath && pathArg < verbs.size() ? verbs[pathArg++] : '\0';
    if (argDecl.kind == Kind::kFixedText) {
      if (!fields) fields = json::Value::object();
      fields->set(argDecl.name, json::Value(argDecl.literal));
      continue;
    }
    if (argDecl.kind == Kind::kSignedInUser) {
      // The ID is checked where the argument stands, so earlier arguments have already been read.
      // Any value of 0 or below is refused with the service's signed-out text and 401.
      const std::int64_t user = call.userSource ? call.userSource() : call.signedInUser;
      if (user <= 0) {
        out.refused = Error(std::string(svc.signedOutError));
        out.refusedStatus = 401;
        return out;
      }
      Placed p{decimal(user), json::Value(user)};
      if (argDecl.place == Place::kPath) segments.push_back(p.text);
      if (argDecl.place == Place::kQuery) query[std::string(argDecl.name)] = p.text, hasQuery = true;
      if (argDecl.place == Place::kBodyField) {
        if (!fields) fields = json::Value::object();
        fields->set(argDecl.name, p.field);
      }
      continue;
    }
    // Only page values advance `page`: kSignedInUser and kFixedText continued above without taking
    // one.
    const std::size_t at = page++;
    if (at >= call.args.size()) {
      // Left out: no query, no key, no prefix.
      if (detail::isQueryObject(argDecl.kind) || argDecl.kind == Kind::kIdempotencyKey) continue;
      if (argDecl.kind == Kind::kOptionalPrefix || argDecl.kind == Kind::kOptionalSegment) {
        // An empty segment keeps the later placeholders lined up while its own "%o" or "%t" writes
        // nothing.
        segments.emplace_back();
        continue;
      }
      out.failed = wrongKind(row, at);
      return out;
    }
    const ArgValue& v = call.args[at];
    const auto* text = std::get_if<std::string>(&v);
    Placed p;
    switch (argDecl.kind) {
      case Kind::kText:
      case Kind::kTrimmedText:
      case Kind::kKeptText: {
        if (!text) {
          out.failed = wrongKind(row, at);
          return out;
        }
        std::string value = *text;
        if (argDecl.kind == Kind::kTrimmedText) value = std::string(text::trim(value));
        // For kTrimmedText, "  " trims to "" and the fallback is used. kText takes the fallback
        // only for a truly empty text.
        if (value.empty()) value = std::string(argDecl.fallback);
        p.field = json::Value(value);
        // A "%q" placeholder takes a query-escaped value, empty included, and bypasses the
        // path-segment rule that refuses "", "." and "..".
        if (verb == 'q') {
          p.text = url::escape_query(value);
        } else if (argDecl.place == Place::kPath) {
          auto seg = url::path_segment(value);
          if (seg.err) {
            // A rejected segment is a local refusal with the default status 400.
            out.refused = seg.err;
            return out;
          }
          p.text = std::move(seg.segment);
        } else {
          p.text = std::move(value);
        }
        break;
      }
      case Kind::kOptionalPrefix:
      case Kind::kOptionalSegment: {
        if (!text) {
          out.failed = wrongKind(row, at);
          return out;
        }
        // Empty: nothing. Otherwise one segment, "." and ".." refused.
        if (text->empty()) {
          segments.emplace_back();
          continue;
        }
        auto seg = url::path_segment(*text);
        if (seg.err) {
          out.refused = seg.err;
          return out;
        }
        // Example: Arg::prefix("threads", "messages") with "42" gives "/threads/42/messages";
        // kOptionalSegment with "42" gives "/42".
        std::string placed = "/" + seg.segment;
        if (argDecl.kind == Kind::kOptionalPrefix) {
          placed = "/" + std::string(argDecl.name) + placed;
          if (!argDecl.literal.empty()) placed += "/" + std::string(argDecl.literal);
        }
        segments.push_back(std::move(placed));
        continue;
      }
      case Kind::kUserID: {
        std::int64_t id = 0;
        if (const auto* n = std::get_if<std::int64_t>(&v)) {
          id = *n;
        } else if (text) {
          auto parsed = identity::Int(*text);
          if (parsed.err) {
            // An account ID that identity::Int rejects is refused with 400 and the parser's error.
            // An integer from the program is taken unchecked.
            out.refused = parsed.err;
            return out;
          }
          id = parsed.value;
        } else {
          out.failed = wrongKind(row, at);
          return out;
        }
        p.text = decimal(id);
        p.field = json::Value(id);
        break;
      }
      case Kind::kInteger: {
        const auto* n = std::get_if<std::int64_t>(&v);
        if (!n) {
          out.failed = wrongKind(row, at);
          return out;
        }
        p.text = decimal(*n);
        p.field = json::Value(*n);
        break;
      }
      case Kind::kBool: {
        const auto* b = std::get_if<bool>(&v);
        if (!b) {
          out.failed = wrongKind(row, at);
          return out;
        }
        p.text = *b ? "true" : "false";
        p.field = json::Value(*b);
        break;
      }
      case Kind::kQueryObject:
      case Kind::kTrimmedQueryObject: {
        const auto* q = std::get_if<QueryValues>(&v);
        if (!q) {
          out.failed = wrongKind(row, at);
          return out;
        }
        const bool trim = argDecl.kind == Kind::kTrimmedQueryObject;
        for (const auto& [k, value] : *q) {
          std::string_view key = trim ? text::trim(k) : std::string_view(k);
          std::string_view val = trim ? text::trim(value) : std::string_view(value);
          // Even the untrimmed kind drops a pair whose key or value is empty.
          if (!val.empty() && !key.empty()) query[std::string(key)] = std::string(val);
        }
        // hasQuery may be set with nothing added; addQueryParams then returns the URL unchanged,
        // so no bare "?" appears.
        hasQuery = true;
        continue;
      }
      case Kind::kKeptQueryObject: {
        const auto* q = std::get_if<QueryValues>(&v);
        if (!q) {
          out.failed = wrongKind(row, at);
          return out;
        }
        for (const auto& [k, value] : *q) keptQuery[k] = value;
        hasQuery = true;
        continue;
      }
      case Kind::kFilterObject: {
        const auto* q = std::get_if<QueryValues>(&v);
        if (!q) {
          out.failed = wrongKind(row, at);
          return out;
        }
        // The row's filter keys decide the order and the set; unknown keys in the object are
        // ignored.
        for (std::string_view key : row.filters) {
          auto it = q->find(std::string(key));
          if (it == q->end()) continue;
          if (std::string_view val = text::trim(it->second); !val.empty()) query[std::string(key)] = std::string(val);
        }
        hasQuery = true;
        continue;
      }
      case Kind::kBodyObject: {
        const auto* b = std::get_if<Body>(&v);
        if (!b) {
          out.failed = wrongKind(row, at);
          return out;
        }
        req.body = b->value;
        continue;
      }
      case Kind::kJSONText:
      case Kind::kOptionalJSONText: {
        if (!text) {
          out.failed = wrongKind(row, at);
          return out;
        }
        // An empty optional text sends no body. An empty kJSONText goes on to decode and is
        // refused with 500.
        if (text->empty() && argDecl.kind == Kind::kOptionalJSONText) continue;
        // Checked here so that nothing is sent; the writer then sends the
        // text compact, as given.
        json::Value checked;
        if (Error bad = json::decode(*text, checked)) {
          out.refused = std::move(bad);
          out.refusedStatus = 500;
          return out;
        }
        // The text was only decoded to check it; the raw text is what is written, keeping its
        // numbers and member order.
        req.body = json::Value::raw(*text);
        continue;
      }
      case Kind::kIdempotencyKey: {
        if (!text) {
          out.failed = wrongKind(row, at);
          return out;
        }
        if (Error bad = checkIdempotencyKey(*text)) {
          out.refused = std::move(bad);
          return out;
        }
        // A key that is empty after trimming leaves idempotencyKey empty, and buildRequest then
        // sends no header.
        req.idempotencyKey = std::string(text::trim(*text));
        continue;
      }
      case Kind::kSignedInUser:
      case Kind::kFixedText:
        continue;  // not from the page: handled above
    }
    switch (argDecl.place) {
      case Place::kPath:
        segments.push_back(std::move(p.text));
        break;
      case Place::kQuery:
        // kKeptText always lands in keptQuery so "name=" is written; other empty values add
        // nothing, yet hasQuery is still set.
        if (argDecl.kind == Kind::kKeptText) {
          keptQuery[std::string(argDecl.name)] = std::move(p.text);
        } else if (!p.text.empty()) {
          query[std::string(argDecl.name)] = std::move(p.text);
        }
        hasQuery = true;
        break;
      case Place::kBodyField:
        if (!fields) fields = json::Value::object();
        fields->set(argDecl.name, std::move(p.field));
        break;
      case Place::kHeader:
        if (argDecl.kind == Kind::kKeptText || !p.text.empty()) {
          req.headers.emplace_back(std::string(argDecl.name), std::move(p.text));
        }
        break;
      case Place::kOwn:
        break;
    }
  }
  // Checked after the loop, so a surplus value is reported by its own number: a row with two page
  // values called with three fails on "argument 3".
  if (call.args.size() > row.pageArgs()) {
    out.failed = wrongKind(row, row.pageArgs());
    return out;
  }
  if (fields) req.body = std::move(*fields);
  // kEmptyObject sends "{}" only when no body object, JSON text or field produced a body.
  if (!req.body && row.bodyRule == BodyRule::kEmptyObject) req.body = json::Value::object();
  if (bearer && svc.bearer != Bearer::kRequired) {
    req.token = token();
    // Here the token is taken untrimmed. kAlways sends the header even with an empty token; any
    // other rule sends it only when the token is not empty.
    req.sendBearer = svc.bearer == Bearer::kAlways || !req.token.empty();
  }

  // The template: the first placeholder takes the base, each further one the
  // next segment. Rows are checked when they are compiled, so the counts agree.
  const std::string url = trimBase(call.base);
  std::size_t next = 0;
  bool baseUsed = false;
  std::string_view path = row.path;
  std::string built;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size()) {
      if (!baseUsed) {
        built += url;
        baseUsed = true;
      } else if (next < segments.size()) {
        built += segments[next++];
      }
      ++i;
      continue;
    }
    built += path[i];
  }
  if (hasQuery) {
    auto withQuery = addQueryParams(built, &query, &keptQuery);
    if (withQuery.err) {
      // A URL that cannot be parsed for its query is a failure (no envelope), not a refusal.
      out.failed = withQuery.err;
      return out;
    }
    built = std::move(withQuery.url);
  }
  req.url = std::move(built);
  return out;
}

Error checkIdempotencyKey(std::string_view key) {
  // Only CR and LF are refused; the key is trimmed later, so blanks around it are accepted.
  if (key.find_first_of("\r\n") != std::string_view::npos) return Error("invalid idempotency key");
  return {};
}

std::shared_ptr<net::Client> clientFor(const OperationRow& row, std::shared_ptr<net::Client> client) {
  return clientFor(*row.service, row.method, std::move(client));
}

std::shared_ptr<net::Client> clientFor(const ServiceDescriptor& service, std::string_view method,
                                       std::shared_ptr<net::Client> client) {
  const TimeoutCopy& copy = service.timeoutCopy;
  // A null client or a zero timeout keeps the caller's client. Otherwise a new client is built per
  // call from a copy of its options with the descriptor's timeout.
  if (!client || copy.timeout.count() == 0) return client;
  if (copy.exceptGET && method == "GET") return client;
  net::ClientOptions options = client->options();
  options.timeout = copy.timeout;
  return std::make_shared<net::Client>(std::move(options));
}

Outcome run(const OperationRow& row, const RowCall& call) {
  Outcome none;
  none.row = &row;
  if (!call.client) {
    // No client gives no envelope: the outcome is not answered, so write() returns an empty
    // WrittenOutcome.
    none.err = Error(std::string(row.name) + ": no client for its service");
    return none;
  }
  Prepared p = prepare(row, call);
  if (p.failed) {
    none.err = std::move(p.failed);
    return none;
  }
  if (p.refused) {
    Outcome out = refuse(row, p.refusedStatus, p.refused.message());
    // The envelope comes from the service's refusal, but err is replaced by the refusal's own
    // error.
    out.err = std::move(p.refused);
    return out;
  }
  std::shared_ptr<net::Client> client = clientFor(row, call.client);
  Outcome out = exchange(Exchange{call.ctx, *client, row, p.request});
  out.row = &row;
  return out;
}

Outcome exchange(const Exchange& x) {
  const EnvelopeCodec& codec = x.row.service->codec;
  net::Request request;
  // The codec may answer without sending; the meeting codec, for one, answers 500 when the request
  // cannot be built.
  if (std::optional<Outcome> early = codec.request(x, request)) return std::move(*early);
  const Sending how = codec.sending ? codec.sending(x.row) : Sending{};
  std::optional<net::Client> copy;
  // A client copy is made only when the row asks for no redirects or no cookies. The caller's
  // client is never changed.
  if (how.noRedirects || how.noCookies) {
    net::ClientOptions o = x.client.options();
    if (how.noRedirects) {
      o.follow_redirects = false;
      o.redirect_policy = nullptr;
      o.context_redirect_policy = nullptr;
    }
    if (how.noCookies) o.jar = nullptr;
    copy.emplace(std::move(o));
  }
  Context ctx = x.ctx;
  CancelFunc release;
  // The deadline wraps both the send and the codec's reading of the body. It is released only
  // after reading and closing, so reading a reply stays under the same deadline.
  if (how.deadline.count() > 0) std::tie(ctx, release) = with_timeout(x.ctx, how.deadline);
  net::HttpResult sent = (copy ? *copy : x.client).send(ctx, std::move(request));
  Outcome out = sent.err ? codec.unsent(x, sent.err) : codec.read(x, sent.response);
  // The response is closed after either path, including the unsent one.
  sent.response.close();
  if (release) release();
  return out;
}

Outcome refuse(const OperationRow& row, std::int64_t status, std::string message) {
  Outcome out = row.service->codec.refusal(row, status, message);
  out.row = &row;
  // When the codec's refusal leaves err empty, the message fills it so the outcome still counts as
  // failed.
  if (!out.err) out.err = Error(std::move(message));
  return out;
}

std::string failureText(const OperationRow& row, std::int64_t status) {
  std::string out(row.failure);
  // Only the first "%d" is replaced: "failed (%d)" with 404 gives "failed (404)".
  if (auto at = out.find("%d"); at != std::string::npos) out.replace(at, 2, decimal(status));
  return out;
}

WrittenOutcome write(const Outcome& out) {
  // A rejected outcome is written as the JSON text "null" with its rejection, whatever the row.
  if (out.rejected) return {"null", out.rejected};
  if (!out.row || !out.answered) return {};
  return out.row->service->codec.write(out);
}

Outcome answeredFailure(std::int64_t status, std::string message, std::optional<json::Value> response) {
  Outcome out;
  out.answered = true;
  out.status = status;
  out.error = message;
  // A missing response marks it left out, so statusEnvelope omits the "response" member rather
  // than writing null.
  out.responseLeftOut = !response;
  if (response) out.response = std::move(*response);
  // err repeats the message so the outcome counts as failed even though it was answered.
  out.err = Error(std::move(message));
  return out;
}

json::Value statusEnvelope(const Outcome& out) {
  json::Value env = json::Value::object();
  env.set("status_code", out.status);
  env.set("error", out.error);
  if (!out.responseLeftOut) env.set("response", out.response);
  return env;
}

json::Value refusalPayload(const OperationRow& row) {
  switch (row.refusal) {
    case RefusalPayload::kShape:
      // kShape gives false for a truth-value row and null for every other shape.
      return row.shape == Shape::kBool ? json::Value(false) : json::Value();
    case RefusalPayload::kEmptyObject:
      return json::Value::object();
    case RefusalPayload::kFalse:
      return json::Value(false);
    case RefusalPayload::kNull:
      return json::Value();
  }
  // Reached only by an enum value outside the four listed.
  return json::Value();
}

Error buildRequest(const OperationRow& row, const PreparedRequest& request, net::Request& out) {
  // A pre-encoded body wins over a JSON body and brings its own content type. A JSON body that
  // fails to encode stops the build with that error.
  if (request.encodedBody) {
    out.body = net::RequestBody::from_string(*request.encodedBody);
    out.headers.set("Content-Type", request.contentType);
  } else if (request.body) {
    std::string body;
    if (Error err = json::encode(*request.body, body)) return err;
    out.body = net::RequestBody::from_string(std::move(body));
    out.headers.set("Content-Type", "application/json");
  }
  auto parsed = url::parse(request.url);
  if (parsed.err) return Error::wrap("parse URL: " + parsed.err.message(), parsed.err);
  // Only absolute http or https URLs with a host are accepted.
  if ((parsed.url.scheme != "http" && parsed.url.scheme != "https") || parsed.url.host.empty()) {
    return Error("unsupported request URL");
  }
  out.method = std::string(row.method);
  out.url = request.url;
  out.headers.set("Accept", "application/json");
  if (request.sendBearer) out.headers.set("Authorization", "Bearer " + request.token);
  if (!request.idempotencyKey.empty()) out.headers.set("Idempotency-Key", request.idempotencyKey);
  // Header arguments are set last, after Accept, Authorization and Idempotency-Key.
  for (const auto& [name, value] : request.headers) out.headers.set(name, value);
  return {};
}

}  // namespace tv::rows
