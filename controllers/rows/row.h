#pragma once
// Remote operations declared as table rows, for every remote service.
//
// A row says everything about one plain call: its name (also the bound
// operation's, unless it is bound under another), the method, the path
// template, the accepted statuses, its arguments in the order the front end
// passes them, what its result holds, the service it goes to (service.h:
// base URL, client, bearer rule, envelope and error style) and, as fields
// with defaults, what only some rows need (OperationRow below). There is one
// row type: a service's rows are made by its makers (objectRow, plainRow,
// ...), never by a type of their own. The engine (engine.h) runs a row; the
// program root binds every row of an area's list as the operation of its
// bound name.
//
//   OperationRow("GetGuild", "GET", "%s/api/v1/guilds/%s", {200}, {Arg::kPathID}, Shape::kObject, kChatService)
//
// Path template: the first "%s" takes the base URL (trailing slashes
// removed). Each further placeholder takes the next path argument in row
// order:
//   "%s"  a text (kText, kTrimmedText), escaped as exactly one path segment
//         ("/", "?", "#", "%" and blanks cannot leave it); "", "." and ".."
//         are refused with a local 400 envelope and nothing is sent
//   "%d"  an integer in decimal (kInteger, kUserID, kSignedInUser)
//   "%o"  an optional prefix (kOptionalPrefix): "/<name>/<segment>" when the
//         text is not empty, followed by "/<literal>" when the row names one;
//         nothing when the text is empty
//   "%t"  an optional last segment (kOptionalSegment): "/<segment>" when the
//         text is not empty, nothing when it is; it ends the template
//   "%q"  a text (kText, kTrimmedText) escaped as a query value, empty ones
//         too: for a query the template writes in an order of its own, so a
//         row with one takes no query arguments
// Optional prefixes and last segments refuse "." and ".." as the fixed
// segments do, and take "" as "nothing".
// The placeholders are checked against the path arguments when the row is
// compiled: a row whose template does not fit its arguments does not build.
//
// Argument kinds and where they go (ArgSpec):
//   kText            a text, untrimmed; `fallback` when it is empty
//   kTrimmedText     a text with blanks trimmed; `fallback` when that leaves
//                    nothing
//   kUserID          an account ID: text checked with identity::Int before
//                    anything is sent (a local 400 with the parser's text),
//                    or an integer from the program
//   kInteger         a signed 64-bit integer
//   kBool            a truth value ("true"/"false" in a query)
//   kQueryObject     a text-to-text object; entries with a non-empty value
//                    are set on the query, keys in order
//   kTrimmedQueryObject  the same with keys and values trimmed; a pair whose
//                    key or value is then empty is left out
//   kKeptQueryObject a text-to-text object whose every entry is set on the
//                    query as given, also with an empty value ("name=")
//   kFilterObject    a text-to-text object of list filters: only the keys
//                    the row's `filters` names (compared exactly) are set,
//                    values trimmed, empty ones left out; no "?" when none
//                    remains
//   kBodyObject      a JSON object sent as the body (null sends "null")
//   kIdempotencyKey  a text sent trimmed as "Idempotency-Key" when not empty;
//                    a CR or LF in it is refused locally with a 400
//   kSignedInUser    no argument of the page: the signed-in user's ID as the
//                    session finds it (the profile is fetched when the
//                    session holds only a token); a call without one is
//                    refused with the service's 401
//   kOptionalPrefix  see "%o"
//   kOptionalSegment see "%t"
//   kFixedText       no argument of the page: body member `name` with the
//                    row's own text `literal`
//   kKeptText        a text, untrimmed, whose query pair is written also
//                    when it is empty ("name=")
//   kJSONText        a text holding exactly one JSON value, sent as the body
//                    compact, its numbers and member order as given; a text
//                    that is not one (an empty one included) is refused with
//                    a local 500 and the reader's text, nothing sent
//   kOptionalJSONText  the same, except that an empty text sends no body
// Place: kPath (the next placeholder), kQuery (one query parameter named
// `name`; an empty value adds nothing, except for kKeptText), kBodyField
// (member `name` of the body object; the row's other fields join it), kHeader
// (request header `name`: a kText value only when it is not empty, a
// kKeptText value always), kOwn
// (the kind decides: the query object, the body object or JSON text, the key
// header).
// A row without a body argument sends no body, or "{}" with
// BodyRule::kEmptyObject.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::rows {

struct ServiceDescriptor;

enum class Kind : std::uint8_t {
  kText,
  kTrimmedText,
  kUserID,
  kInteger,
  kBool,
  kQueryObject,
  kTrimmedQueryObject,
  kBodyObject,
  kIdempotencyKey,
  kSignedInUser,
  kOptionalPrefix,
  kOptionalSegment,
  kFixedText,
  kFilterObject,
  kKeptText,
  kJSONText,
  kOptionalJSONText,
  kKeptQueryObject,
};

enum class Place : std::uint8_t { kPath, kQuery, kBodyField, kHeader, kOwn };

struct ArgSpec {
  Kind kind = Kind::kText;
  Place place = Place::kPath;
  std::string_view name{};      // query parameter, body member, or the optional prefix's literal segment
  std::string_view fallback{};  // kTrimmedText: the value when the trimmed text is empty
  // kOptionalPrefix: the segment after the value ("" none); kFixedText: the
  // member's text.
  std::string_view literal{};

  // Whether the front end passes a value for it.
  constexpr bool fromPage() const { return kind != Kind::kSignedInUser && kind != Kind::kFixedText; }
};

// The argument kinds rows use most, by name.
struct Arg {
  static constexpr ArgSpec kPathID{Kind::kText, Place::kPath};
  static constexpr ArgSpec kUserID{Kind::kUserID, Place::kPath};
  static constexpr ArgSpec kRoleID{Kind::kInteger, Place::kPath};
  static constexpr ArgSpec kQuery{Kind::kQueryObject, Place::kOwn};
  static constexpr ArgSpec kTrimmedQuery{Kind::kTrimmedQueryObject, Place::kOwn};
  static constexpr ArgSpec kKeptQuery{Kind::kKeptQueryObject, Place::kOwn};
  static constexpr ArgSpec kFilters{Kind::kFilterObject, Place::kOwn};
  static constexpr ArgSpec kBody{Kind::kBodyObject, Place::kOwn};
  static constexpr ArgSpec kIdempotencyKey{Kind::kIdempotencyKey, Place::kOwn};
  static constexpr ArgSpec kMe{Kind::kSignedInUser, Place::kPath};
  static constexpr ArgSpec kLastSegment{Kind::kOptionalSegment, Place::kPath};
  static constexpr ArgSpec kJSONBody{Kind::kJSONText, Place::kOwn};
  static constexpr ArgSpec kOptionalJSONBody{Kind::kOptionalJSONText, Place::kOwn};
  // "/<name>/<value>[/<trailing>]" when the value is not empty.
  static constexpr ArgSpec prefix(std::string_view name, std::string_view trailing = {}) {
    return {Kind::kOptionalPrefix, Place::kPath, name, {}, trailing};
  }
  // A body member the row always sends with the same text.
  static constexpr ArgSpec fixed(std::string_view name, std::string_view text) {
    return {Kind::kFixedText, Place::kBodyField, name, {}, text};
  }
  static constexpr ArgSpec query(std::string_view name, Kind kind = Kind::kText, std::string_view fallback = {}) {
    return {kind, Place::kQuery, name, fallback};
  }
  // A query parameter written also with an empty value.
  static constexpr ArgSpec kept(std::string_view name) { return {Kind::kKeptText, Place::kQuery, name}; }
  // A request header: sent only when not empty, or always (`always`).
  static constexpr ArgSpec header(std::string_view name, bool always = false) {
    return {always ? Kind::kKeptText : Kind::kText, Place::kHeader, name};
  }
  static constexpr ArgSpec field(std::string_view name, Kind kind = Kind::kText, std::string_view fallback = {}) {
    return {kind, Place::kBodyField, name, fallback};
  }
  static constexpr ArgSpec trimmed(std::string_view fallback = {}) {
    return {Kind::kTrimmedText, Place::kPath, {}, fallback};
  }
};

// What the `response` member of a row's envelope holds.
enum class Shape : std::uint8_t {
  kObjectList,  // a list of JSON objects
  kObject,      // one JSON object
  kBool,        // a truth value
  kAny,         // any JSON value
};

// How a chat-service truth-value row reads its reply.
enum class BoolRule : std::uint8_t {
  // The body must be empty or a JSON boolean; `response` is true when the
  // status was accepted and the body decoded.
  kBody,
  // The body is read as a JSON object and only the status and the error are
  // kept: `response` is true exactly when there is no error.
  kObjectBody,
};

enum class BodyRule : std::uint8_t { kNone, kEmptyObject };

// The `response` member of a locally refused call's envelope.
enum class RefusalPayload : std::uint8_t {
  kShape,        // the empty value of the row's shape (null, or false for kBool)
  kEmptyObject,  // {}
  kFalse,
  kNull,
};

// A short fixed list that a row can hold in a constant.
template <class T, std::size_t N>
struct RowList {
  std::array<T, N> items{};
  std::size_t count = 0;
  constexpr RowList(std::initializer_list<T> list) {
    if (list.size() > N) throw "row list too long";
    for (const T& v : list) items[count++] = v;
  }
  constexpr const T* begin() const { return items.data(); }
  constexpr const T* end() const { return items.data() + count; }
  constexpr std::size_t size() const { return count; }
  constexpr const T& operator[](std::size_t i) const { return items[i]; }
};
using Statuses = RowList<int, 4>;
using ArgSpecs = RowList<ArgSpec, 8>;
using FilterKeys = RowList<std::string_view, 16>;

namespace detail {
constexpr bool isQueryObject(Kind k) {
  return k == Kind::kQueryObject || k == Kind::kTrimmedQueryObject || k == Kind::kFilterObject ||
         k == Kind::kKeptQueryObject;
}
// The kinds that are the whole body.
constexpr bool isBody(Kind k) {
  return k == Kind::kBodyObject || k == Kind::kJSONText || k == Kind::kOptionalJSONText;
}
// The template's placeholders against the path arguments, and the rest.
constexpr bool rowIsWellFormed(std::string_view path, const ArgSpecs& args) {
  std::size_t paths = 0;
  for (const ArgSpec& a : args) {
    if (a.place == Place::kPath) ++paths;
    if (a.place == Place::kOwn && !isQueryObject(a.kind) && !isBody(a.kind) && a.kind != Kind::kIdempotencyKey) {
      return false;
    }
    if ((isQueryObject(a.kind) || isBody(a.kind) || a.kind == Kind::kIdempotencyKey) && a.place != Place::kOwn) {
      return false;
    }
    if (a.kind == Kind::kKeptText && a.place != Place::kQuery && a.place != Place::kHeader) return false;
    if (a.place == Place::kHeader && a.kind != Kind::kText && a.kind != Kind::kKeptText) return false;
    if ((a.place == Place::kQuery || a.place == Place::kBodyField || a.place == Place::kHeader) && a.name.empty()) {
      return false;
    }
    if (a.kind == Kind::kOptionalPrefix && (a.place != Place::kPath || a.name.empty())) return false;
    if (a.kind == Kind::kOptionalSegment && a.place != Place::kPath) return false;
    if (a.kind == Kind::kFixedText && a.place != Place::kBodyField) return false;
    if (a.kind != Kind::kOptionalPrefix && a.kind != Kind::kFixedText && !a.literal.empty()) return false;
  }
  std::size_t next = 0;
  bool base = false;
  auto nextPath = [&]() -> std::size_t {
    while (next < args.size() && args[next].place != Place::kPath) ++next;
    return next < args.size() ? next++ : args.size();
  };
  std::size_t used = 0;
  bool queryInTemplate = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 == path.size()) return false;
    char verb = path[i + 1];
    ++i;
    if (!base) {
      if (verb != 's') return false;
      base = true;
      continue;
    }
    const std::size_t at = nextPath();
    if (at == args.size()) return false;
    const Kind kind = args[at].kind;
    ++used;
    switch (verb) {
      case 's':
        if (kind != Kind::kText && kind != Kind::kTrimmedText) return false;
        break;
      case 'd':
        if (kind != Kind::kInteger && kind != Kind::kUserID && kind != Kind::kSignedInUser) return false;
        break;
      case 'o':
        if (kind != Kind::kOptionalPrefix) return false;
        break;
      case 't':
        // Nothing may follow an optional last segment.
        if (kind != Kind::kOptionalSegment || i + 1 != path.size()) return false;
        break;
      case 'q':
        if (kind != Kind::kText && kind != Kind::kTrimmedText) return false;
        queryInTemplate = true;
        break;
      default:
        return false;
    }
  }
  if (!base || used != paths) return false;
  // At most one body object, and not beside body fields; at most one query
  // object and one key.
  int bodies = 0, fields = 0, queries = 0, keys = 0;
  for (const ArgSpec& a : args) {
    bodies += isBody(a.kind);
    fields += a.place == Place::kBodyField;
    queries += isQueryObject(a.kind);
    keys += a.kind == Kind::kIdempotencyKey;
  }
  if (bodies > 1 || (bodies == 1 && fields > 0) || queries > 1 || keys > 1) return false;
  // Query arguments would write the template's query again, in key order.
  if (queryInTemplate) {
    for (const ArgSpec& a : args) {
      if (a.place == Place::kQuery || isQueryObject(a.kind)) return false;
    }
  }
  // A query object and a body object never come together, and both come
  // after every path argument.
  if (bodies == 1 && queries == 1) return false;
  bool objectSeen = false;
  for (const ArgSpec& a : args) {
    if (isQueryObject(a.kind) || isBody(a.kind)) objectSeen = true;
    if (objectSeen && a.place == Place::kPath) return false;
  }
  return true;
}
}  // namespace detail

// How a row's reply payload is read where its service's codec leaves that
// to the row: `decode` turns the decoded reply into the payload (nullptr: the
// success status alone answers true, the body unread), `empty` is the
// payload when there is none to show. Unset: the codec's own reading.
struct PayloadRecord {
  Error (*decode)(const json::Value& reply, json::Value& out) = nullptr;
  json::Value (*empty)() = nullptr;
};

// How a body is sent where a row names its record: read into the record (a
// body it cannot read rejects the call, as an argument of the wrong type
// would) and written back with every key, in the record's order.
using BodyRecord = Error (*)(json::Value& body);

// The bearer rule of one row: its service's, or none at all.
enum class RowBearer : std::uint8_t {
  kService,  // the service descriptor's rule
  kNone,     // never a token, signed in or not (public reads)
};

struct Outcome;
// What a bound row does after its call, with the service's base URL and the
// binding area's hook (app/binding/rows.h); it may rewrite the outcome.
struct AfterStepContext {
  std::string_view base;
  const std::function<void()>& hook;
};
using AfterStep = void (*)(const AfterStepContext& step, Outcome& out);

// One row: every remote operation of every service is one of these. What
// differs between rows is a field; what differs between services is the
// descriptor the row names (service.h). Constant rows are checked when they
// are compiled.
struct OperationRow {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  Statuses expected;
  ArgSpecs args;
  Shape shape = Shape::kObject;
  const ServiceDescriptor* service = nullptr;  // set by every row: a row names its service
  BoolRule boolRule = BoolRule::kBody;
  BodyRule bodyRule = BodyRule::kNone;
  RefusalPayload refusal = RefusalPayload::kShape;
  RowBearer bearer = RowBearer::kService;
  // The error of a refused status where the codec takes it from the row;
  // "%d" is the status.
  std::string_view failure{};
  // The operation as the codec's failure log line names it, where it names one.
  std::string_view logName{};
  PayloadRecord payload{};
  BodyRecord body = nullptr;
  // The client's device headers (controllers/Auth/device.h).
  bool deviceHeaders = false;
  // How the row's service codec reads this row where its rows differ, in
  // that codec's own terms (0 where it has none).
  std::uint8_t codecRule = 0;
  // The bound operation's name where it differs from the row's, and the step
  // after a bound call.
  std::string_view bound{};
  AfterStep after = nullptr;
  // The keys a kFilterObject argument may set.
  FilterKeys filters{};

  constexpr OperationRow(std::string_view name_, std::string_view method_, std::string_view path_,
                         Statuses expected_, ArgSpecs args_, Shape shape_, const ServiceDescriptor& service_,
                         BoolRule boolRule_ = BoolRule::kBody, BodyRule bodyRule_ = BodyRule::kNone,
                         RefusalPayload refusal_ = RefusalPayload::kShape, RowBearer bearer_ = RowBearer::kService)
      : name(name_),
        method(method_),
        path(path_),
        expected(expected_),
        args(args_),
        shape(shape_),
        service(&service_),
        boolRule(boolRule_),
        bodyRule(bodyRule_),
        refusal(refusal_),
        bearer(bearer_) {
    if (!detail::rowIsWellFormed(path, args)) throw "path template does not match the row's arguments";
    if (shape != Shape::kBool && boolRule != BoolRule::kBody) throw "only truth-value rows take a BoolRule";
  }

  // How many values the front end passes.
  constexpr std::size_t pageArgs() const {
    std::size_t n = 0;
    for (const ArgSpec& a : args) n += a.fromPage();
    return n;
  }
  // Whether the signed-in user's ID is one of its arguments.
  constexpr bool takesSignedInUser() const {
    for (const ArgSpec& a : args) {
      if (a.kind == Kind::kSignedInUser) return true;
    }
    return false;
  }
  // The name the front end calls it by.
  constexpr std::string_view boundName() const { return bound.empty() ? name : bound; }
  // The same row bound under another name, with a step after the call.
  constexpr OperationRow boundAs(std::string_view boundName_, AfterStep after_ = nullptr) const {
    OperationRow copy = *this;
    copy.bound = boundName_;
    copy.after = after_;
    return copy;
  }
  constexpr OperationRow then(AfterStep after_) const { return boundAs(bound, after_); }
  // The same row taking the filters `keys` from its filter object.
  constexpr OperationRow filtering(FilterKeys keys) const {
    bool takesFilters = false;
    for (const ArgSpec& a : args) takesFilters = takesFilters || a.kind == Kind::kFilterObject;
    if (!takesFilters || keys.size() == 0) throw "filter keys need a filter object argument";
    OperationRow copy = *this;
    copy.filters = keys;
    return copy;
  }
};

// A list of rows bound together: one per area.
using OperationList = std::span<const OperationRow* const>;

}  // namespace tv::rows
