#include "controllers/tessik/operations.h"

#include <charconv>

#include "internal/url/url.h"

namespace tv::tessik {
namespace {

// What the arguments of a row make of the request.
struct Prepared {
  std::string url;
  const QueryValues* query = nullptr;
  std::optional<json::Value> body;
  Error refused;  // a local 400: nothing is sent
  Error misuse;   // argument values that do not fit the row
};

std::string decimal(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

Error wrongKind(const OperationSpec& row, std::size_t i) {
  return Error("tessik." + std::string(row.name) + ": argument " + std::to_string(i + 1) + " has the wrong kind");
}

Prepared prepare(const OperationSpec& row, std::string_view base, std::span<const ArgValue> args) {
  Prepared out;
  // Every path argument in text form, in row order.
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    Arg kind = row.args[i];
    if (i >= args.size()) {
      if (kind == Arg::kQuery) continue;  // left out: no query
      out.misuse = wrongKind(row, i);
      return out;
    }
    const ArgValue& v = args[i];
    switch (kind) {
      case Arg::kPathID: {
        const auto* s = std::get_if<std::string>(&v);
        if (!s) {
          out.misuse = wrongKind(row, i);
          return out;
        }
        auto seg = url::path_segment(*s);
        if (seg.err) {
          out.refused = seg.err;
          return out;
        }
        segments.push_back(std::move(seg.segment));
        break;
      }
      case Arg::kUserID: {
        if (const auto* n = std::get_if<std::int64_t>(&v)) {
          segments.push_back(decimal(*n));
        } else if (const auto* s = std::get_if<std::string>(&v)) {
          auto id = identity::Int(*s);
          if (id.err) {
            out.refused = id.err;
            return out;
          }
          segments.push_back(decimal(id.value));
        } else {
          out.misuse = wrongKind(row, i);
          return out;
        }
        break;
      }
      case Arg::kRoleID: {
        const auto* n = std::get_if<std::int64_t>(&v);
        if (!n) {
          out.misuse = wrongKind(row, i);
          return out;
        }
        segments.push_back(decimal(*n));
        break;
      }
      case Arg::kQuery: {
        const auto* q = std::get_if<QueryValues>(&v);
        if (!q) {
          out.misuse = wrongKind(row, i);
          return out;
        }
        out.query = q;
        break;
      }
      case Arg::kBody: {
        const auto* b = std::get_if<Body>(&v);
        if (!b) {
          out.misuse = wrongKind(row, i);
          return out;
        }
        out.body = b->value;
        break;
      }
    }
  }
  if (args.size() > row.args.size()) {
    out.misuse = wrongKind(row, row.args.size());
    return out;
  }

  // The template: the first placeholder takes the base, each further one the
  // next segment (already escaped or decimal). Rows are checked when they
  // are compiled, so the counts agree.
  std::string base_text = trimBase(base);
  std::string url;
  std::size_t next = 0;
  bool base_used = false;
  std::string_view path = row.path;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size() && (path[i + 1] == 's' || path[i + 1] == 'd')) {
      if (!base_used) {
        url += base_text;
        base_used = true;
      } else if (next < segments.size()) {
        url += segments[next++];
      }
      ++i;
      continue;
    }
    url += path[i];
  }
  out.url = std::move(url);
  return out;
}

}  // namespace

template <Payload P>
Result<P> runOperation(const OperationSpec& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args) {
  if (row.payload != P) return {std::nullopt, Error("tessik." + std::string(row.name) + ": payload kind differs")};
  Prepared req = prepare(row, base, args);
  if (req.misuse) return {std::nullopt, req.misuse};
  if (req.refused) return {refusedEnvelope<P>(400, req.refused.message()), req.refused};
  auto withQuery = addQueryParams(req.url, req.query);
  if (withQuery.err) return {std::nullopt, withQuery.err};
  std::vector<int> expected(row.expected.begin(), row.expected.end());

  if constexpr (P == Payload::kBool) {
    if (row.boolRule == BoolRule::kObjectBody) {
      auto r = doJSON<Payload::kObject>(ctx, client, row.method, withQuery.url, token, req.body, expected);
      if (!r.envelope) return {std::nullopt, r.err};
      BoolResponse out;
      out.status_code = r.envelope->status_code;
      out.error = r.envelope->error;
      out.response = json::Value(!r.err);
      return {std::move(out), r.err};
    }
    auto r = doJSON<Payload::kBool>(ctx, client, row.method, withQuery.url, token, req.body, expected);
    if (r.envelope) r.envelope->response = json::Value(!r.err);
    return r;
  } else {
    return doJSON<P>(ctx, client, row.method, withQuery.url, token, req.body, expected);
  }
}

template Result<Payload::kObjectList> runOperation<Payload::kObjectList>(const OperationSpec&, const Context&,
                                                                         net::Client&, std::string_view,
                                                                         std::string_view, std::span<const ArgValue>);
template Result<Payload::kObject> runOperation<Payload::kObject>(const OperationSpec&, const Context&, net::Client&,
                                                                 std::string_view, std::string_view,
                                                                 std::span<const ArgValue>);
template Result<Payload::kBool> runOperation<Payload::kBool>(const OperationSpec&, const Context&, net::Client&,
                                                             std::string_view, std::string_view,
                                                             std::span<const ArgValue>);

namespace {
template <Payload P>
AnyResult erase(Result<P> r) {
  AnyResult out;
  out.err = std::move(r.err);
  if (r.envelope) out.envelope = std::move(*r.envelope);
  return out;
}
}  // namespace

AnyResult runOperation(const OperationSpec& row, const Context& ctx, net::Client& client, std::string_view base,
                       std::string_view token, std::span<const ArgValue> args) {
  switch (row.payload) {
    case Payload::kObjectList:
      return erase(runOperation<Payload::kObjectList>(row, ctx, client, base, token, args));
    case Payload::kObject:
      return erase(runOperation<Payload::kObject>(row, ctx, client, base, token, args));
    case Payload::kBool:
      return erase(runOperation<Payload::kBool>(row, ctx, client, base, token, args));
  }
  return {};
}

identity::MarshalResult AnyResult::marshalWithError() const {
  return std::visit(
      [this](const auto& e) -> identity::MarshalResult {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {"null", {}};
        } else {
          if (!err) return e.marshal();
          auto copy = e;
          copy.error = err.message();
          return copy.marshal();
        }
      },
      envelope);
}

}  // namespace tv::tessik
