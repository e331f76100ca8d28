#pragma once
// Records mapped to and from JSON by a table of their fields.
//
// A record type declares its table once, by specialising record_traits:
//
//   template <>
//   struct json::record_traits<Contact> {
//     static constexpr std::string_view not_object = "contact must be a JSON object";  // optional
//     static constexpr auto fields = std::tuple{
//         json::id_field("id", &Contact::ID, userid::ReadQuotedID),
//         json::field("name", &Contact::Name),
//         json::field("note", &Contact::Note, json::kOmitEmpty),
//         json::field<TimeCodec>("seen_at", &Contact::SeenAt),
//     };
//     static void after_read(Contact& c);  // optional
//   };
//
// from_value(value, record) reads it and to_value(record) writes it; anything
// generic (operation binders, lists, nested records) goes through these two.
//
// Reading:
//  - null reads as the empty record; any other kind but an object refuses
//    the record with the `not_object` text (a generic one when not declared);
//  - keys match without case, an exact match first; keys the table does not
//    name are ignored;
//  - an absent member leaves its field as it is; null resets an optional
//    field and leaves any other as it is;
//  - numbers are read exactly (an integer field takes an integer literal in
//    its range, never a text and never a fraction);
//  - a member of the wrong kind leaves its field as it is and the record
//    reports "invalid JSON value for field \"<name>\"" (the first such error;
//    the value is never quoted, it may be a token), after every other field
//    was read; an error inside a nested record is reported as that error;
//  - ID fields are read before the others, from their key and its "_str"
//    twin (exact keys) by the record's ID rule; when one fails the whole
//    record is refused: it becomes the empty record and the rule's error is
//    reported.
// Writing: a record with keys in field order; kOmitEmpty leaves out an empty
// text or list, 0, false, an absent optional; ID fields are written as
// decimal texts.
//
// Field kinds come from the member's type (texts, truth values, integers,
// doubles, json::Value, optional, vector, map by text, nested records); a
// field may name its own codec instead (see the codec concept below).
#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::json {

template <class T>
struct record_traits;  // specialised by each mapped record

template <class T>
concept MappedRecord = requires { record_traits<T>::fields; };

// Field flags.
inline constexpr std::uint8_t kOmitEmpty = 1;  // left out when empty
inline constexpr std::uint8_t kWriteOnly = 2;  // written, never read (derived fields)

// "invalid JSON value for field \"<name>\"".
Error field_error(std::string_view name);
// Case-insensitive member lookup as records match keys; see FieldReader.
const Value* find_field(const Value& object, std::string_view name, bool exact_only);
// True when every key of `object` is lower-case ASCII without folding runes,
// so a lower-case field name can only match its exact key.
bool lower_ascii_keys(const Value& object);

// Reads an ID from its plain key and "_str" twin (either may be nullptr);
// supplied by the ID package (userid::ReadQuotedID).
using IdReader = Error (*)(const Value* plain, const Value* twin, std::uint64_t& out);

// --- codecs -----------------------------------------------------------------
// A codec reads a present, non-null member into a field and writes one back:
//   static bool read(const Value& v, M& out, Error& nested);  // false: wrong kind
//   static Value write(const M& m);
//   static bool empty(const M& m);  // for kOmitEmpty
// `read` leaves `out` as it is when it fails; `nested` may carry the error of
// a nested record, reported instead of the field's own text.
template <class M>
struct codec;

template <class M>
Value to_value(const M& record)
  requires MappedRecord<M>;
template <class M>
Error from_value(const Value& v, M& record)
  requires MappedRecord<M>;

template <>
struct codec<std::string> {
  static bool read(const Value& v, std::string& out, Error&) {
    auto s = v.as_string();
    if (!s) return false;
    out.assign(*s);
    return true;
  }
  static Value write(const std::string& m) { return Value(m); }
  static bool empty(const std::string& m) { return m.empty(); }
};

template <>
struct codec<bool> {
  static bool read(const Value& v, bool& out, Error&) {
    auto b = v.as_bool();
    if (!b) return false;
    out = *b;
    return true;
  }
  static Value write(bool m) { return Value(m); }
  static bool empty(bool m) { return !m; }
};

template <std::integral M>
  requires(!std::same_as<M, bool> && !std::same_as<M, char>)
struct codec<M> {
  static bool read(const Value& v, M& out, Error&) {
    if (!v.is_number()) return false;
    if constexpr (std::is_signed_v<M>) {
      auto n = v.as_int64();
      if (!n || *n < std::numeric_limits<M>::min() || *n > std::numeric_limits<M>::max()) return false;
      out = static_cast<M>(*n);
    } else {
      auto n = v.as_uint64();
      if (!n || *n > std::numeric_limits<M>::max()) return false;
      out = static_cast<M>(*n);
    }
    return true;
  }
  static Value write(M m) { return Value(m); }
  static bool empty(M m) { return m == 0; }
};

template <>
struct codec<double> {
  static bool read(const Value& v, double& out, Error&) {
    auto d = v.is_number() ? v.as_double() : std::nullopt;
    if (!d) return false;
    out = *d;
    return true;
  }
  static Value write(double m) { return Value(m); }
  static bool empty(double m) { return m == 0; }
};

// Any value, as it is.
template <>
struct codec<Value> {
  static bool read(const Value& v, Value& out, Error&) {
    out = v;
    return true;
  }
  static Value write(const Value& m) { return m; }
  static bool empty(const Value& m) { return m.is_null() || ((m.is_array() || m.is_object()) && m.empty()); }
};

// A json::Value that must be an object.
struct ObjectCodec {
  static bool read(const Value& v, Value& out, Error&) {
    if (!v.is_object()) return false;
    out = v;
    return true;
  }
  static Value write(const Value& m) { return m; }
  static bool empty(const Value& m) { return m.is_null() || m.empty(); }
};

// A list; a null element reads as the element's empty value.
template <class Item, class ItemCodec = codec<Item>>
struct ListCodec {
  static bool read(const Value& v, std::vector<Item>& out, Error& nested) {
    if (!v.is_array()) return false;
    std::vector<Item> got;
    got.reserve(v.size());
    for (const Value& item : v.items()) {
      Item x{};
      if (!item.is_null() && !ItemCodec::read(item, x, nested)) return false;
      got.push_back(std::move(x));
    }
    out = std::move(got);
    return true;
  }
  static Value write(const std::vector<Item>& m) {
    Value out = Value::array();
    out.reserve(m.size());
    for (const Item& x : m) out.push_back(ItemCodec::write(x));
    return out;
  }
  static bool empty(const std::vector<Item>& m) { return m.empty(); }
};
template <class Item>
struct codec<std::vector<Item>> : ListCodec<Item> {};

// An object read as a map by key; a null member reads as the empty value.
template <class Item>
struct codec<std::map<std::string, Item>> {
  using M = std::map<std::string, Item>;
  static bool read(const Value& v, M& out, Error& nested) {
    if (!v.is_object()) return false;
    M got;
    for (const Member& m : v.members()) {
      Item x{};
      if (!m.value.is_null() && !codec<Item>::read(m.value, x, nested)) return false;
      got[std::string(m.key())] = std::move(x);
    }
    out = std::move(got);
    return true;
  }
  static Value write(const M& m) {
    Value out = Value::object();
    for (const auto& [k, x] : m) out.set(k, codec<Item>::write(x));
    return out;
  }
  static bool empty(const M& m) { return m.empty(); }
};

// Absent writes as null; null reads as absent (see FieldReader::read).
template <class Inner, class InnerCodec = codec<Inner>>
struct OptionalCodec {
  static bool read(const Value& v, std::optional<Inner>& out, Error& nested) {
    Inner x{};
    if (!InnerCodec::read(v, x, nested)) return false;
    out = std::move(x);
    return true;
  }
  static Value write(const std::optional<Inner>& m) { return m ? InnerCodec::write(*m) : Value(); }
  static bool empty(const std::optional<Inner>& m) { return !m || InnerCodec::empty(*m); }
};
template <class Inner>
struct codec<std::optional<Inner>> : OptionalCodec<Inner> {};

namespace record_detail {
// Defined below, once the field readers exist. (A member of a constrained
// partial specialization defined out of line is not matched by clang 14.)
template <class R>
bool read_nested_record(const Value& v, R& out, Error& nested);
}  // namespace record_detail

template <MappedRecord R>
struct codec<R> {
  static bool read(const Value& v, R& out, Error& nested) { return record_detail::read_nested_record(v, out, nested); }
  static Value write(const R& m) { return to_value(m); }
  static bool empty(const R&) { return false; }
};

// --- fields -----------------------------------------------------------------

template <class T, class M, class C>
struct Field {
  using record_type = T;
  using member_type = M;
  using codec_type = C;
  std::string_view name;
  M T::*member;
  std::uint8_t flags;
};

template <class C = void, class T, class M>
constexpr auto field(std::string_view name, M T::*member, std::uint8_t flags = 0) {
  using Codec = std::conditional_t<std::is_void_v<C>, codec<M>, C>;
  return Field<T, M, Codec>{name, member, flags};
}

template <class T, class M>
struct IdField {
  std::string_view name;
  M T::*member;
  IdReader read;
  std::uint8_t flags;
};

// An account-style ID: read from "<name>" and "<name>_str" by `read`,
// written as a decimal text ("0" for none).
template <class T, std::integral M>
constexpr auto id_field(std::string_view name, M T::*member, IdReader read, std::uint8_t flags = 0) {
  return IdField<T, M>{name, member, read, flags};
}

// Reads the members of one object into fields, by hand or for a table: the
// rules of the header comment. Keeps the first error.
class FieldReader {
 public:
  explicit FieldReader(const Value& object) : obj_(object), exact_only_(lower_ascii_keys(object)) {}

  // The member matching `name` (null included), or nullptr.
  const Value* find(std::string_view name) const { return find_field(obj_, name, exact_only_); }

  template <class C = void, class M>
  void read(std::string_view name, M& out) {
    read_found<C>(name, find(name), out);
  }
  // The same reading of a member already found (`v`, nullptr when absent).
  template <class C = void, class M>
  void read_found(std::string_view name, const Value* v, M& out) {
    using Codec = std::conditional_t<std::is_void_v<C>, codec<M>, C>;
    if (v == nullptr) return;
    if (v->is_null()) {
      if constexpr (requires { out.reset(); }) out.reset();
      return;
    }
    Error nested;
    if (!Codec::read(*v, out, nested)) nested ? fail(std::move(nested)) : fail(name);
  }

  void fail(std::string_view name) {
    if (!err_) err_ = field_error(name);
  }
  void fail(Error e) {
    if (!err_) err_ = std::move(e);
  }
  const Error& err() const { return err_; }
  // True when no key of the object can match a lower-case name but exactly.
  bool exact_only() const { return exact_only_; }

 private:
  const Value& obj_;
  bool exact_only_;
  Error err_;
};

namespace record_detail {

template <class T>
Error not_object_error() {
  if constexpr (requires { std::string_view(record_traits<T>::not_object); }) {
    static const Error e{std::string(record_traits<T>::not_object)};
    return e;
  } else {
    static const Error e{"JSON value is not an object"};
    return e;
  }
}

template <class T, class M>
Error read_id(const Value& object, const IdField<T, M>& f, T& out) {
  const Value* plain = object.get(f.name);
  // The twin's key is looked up without a string of its own for names of
  // ordinary length.
  std::array<char, 64> twin_buf;
  std::string twin_heap;
  std::string_view twin_key;
  const std::string_view name(f.name);
  if (name.size() + 4 <= twin_buf.size()) {
    std::memcpy(twin_buf.data(), name.data(), name.size());
    std::memcpy(twin_buf.data() + name.size(), "_str", 4);
    twin_key = std::string_view(twin_buf.data(), name.size() + 4);
  } else {
    twin_heap = std::string(name) + "_str";
    twin_key = twin_heap;
  }
  const Value* twin = object.get(twin_key);
  std::uint64_t id = 0;
  if (Error e = f.read(plain, twin, id)) return e;
  if (id > static_cast<std::uint64_t>(std::numeric_limits<M>::max())) return field_error(f.name);
  out.*f.member = static_cast<M>(id);
  return {};
}

template <class T, class F>
void read_field(FieldReader& r, const F& f, T& out) {
  if constexpr (requires { typename F::codec_type; }) {
    if (!(f.flags & kWriteOnly)) r.template read<typename F::codec_type>(f.name, out.*f.member);
  }
}

// Writes one field; `distinct` when no other field of the table has its
// name, so the member is appended without looking for the key first.
template <bool distinct, class T, class F>
void write_field(Value& rec, const F& f, const T& in) {
  auto put = [&](Value v) { distinct ? rec.append(f.name, std::move(v)) : rec.set(f.name, std::move(v)); };
  if constexpr (requires { typename F::codec_type; }) {
    using C = typename F::codec_type;
    if ((f.flags & kOmitEmpty) && C::empty(in.*f.member)) return;
    put(C::write(in.*f.member));
  } else {
    if ((f.flags & kOmitEmpty) && in.*f.member == 0) return;
    put(Value(std::to_string(in.*f.member)));
  }
}

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(record_traits<T>::fields)>>;

// A table's field names in byte order (the order of a map's keys), each with
// its position in the table, so that a map's members are matched to the
// fields in one pass instead of one search per field.
template <class T>
struct SortedNames {
  std::array<std::string_view, field_count<T>> name{};
  std::array<std::size_t, field_count<T>> index{};
  bool lower = true;  // every name is lower-case ASCII
};

template <class T>
constexpr SortedNames<T> sorted_names() {
  SortedNames<T> s;
  std::size_t n = 0;
  std::apply([&](const auto&... f) { ((s.name[n] = f.name, s.index[n] = n, ++n), ...); }, record_traits<T>::fields);
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = i; j > 0 && s.name[j] < s.name[j - 1]; --j) {
      std::swap(s.name[j], s.name[j - 1]);
      std::swap(s.index[j], s.index[j - 1]);
    }
  }
  for (std::string_view name : s.name) {
    for (char c : name) s.lower = s.lower && !(c >= 'A' && c <= 'Z') && static_cast<unsigned char>(c) < 0x80;
  }
  return s;
}

template <class T>
inline constexpr SortedNames<T> kSortedNames = sorted_names<T>();

template <class T>
constexpr bool distinct_names() {
  const auto& names = kSortedNames<T>.name;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i] == names[i - 1]) return false;
  }
  return true;
}

// a < b in byte order, most often settled by the first bytes alone.
inline bool name_before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// The member of each field of a map's, by exact key, walking the map's
// sorted keys beside the sorted names.
template <class T>
void match_sorted(const Value& map, std::array<const Value*, field_count<T>>& slots) {
  const SortedNames<T>& names = kSortedNames<T>;
  std::size_t i = 0;
  for (const Member& m : map.members()) {
    const std::string_view key = m.key();
    while (i < names.name.size() && name_before(names.name[i], key)) ++i;
    if (i == names.name.size()) break;
    for (std::size_t j = i; j < names.name.size() && names.name[j] == key; ++j) slots[names.index[j]] = &m.value;
  }
}

template <class T, class F>
void read_field_found(FieldReader& r, const F& f, const Value* v, T& out) {
  if constexpr (requires { typename F::codec_type; }) {
    if (!(f.flags & kWriteOnly)) r.template read_found<typename F::codec_type>(f.name, v, out.*f.member);
  }
}

// Reads the members of an object (the kind already checked). Returns the
// first error and whether it refused the whole record.
template <class T>
std::pair<Error, bool> read_members(const Value& object, T& out) {
  Error id_err;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.read; }) {
            if (!id_err) id_err = read_id(object, fd, out);
          }
        };
        (one(f), ...);
      },
      record_traits<T>::fields);
  if (id_err) {
    out = T{};
    return {std::move(id_err), true};
  }
  FieldReader r(object);
  if (object.is_map() && r.exact_only() && kSortedNames<T>.lower) {
    // No key can match a name but exactly: the members are found in one
    // pass, then read in the table's order as below.
    std::array<const Value*, field_count<T>> slots{};
    match_sorted<T>(object, slots);
    std::size_t k = 0;
    std::apply([&](const auto&... f) { (read_field_found(r, f, slots[k++], out), ...); }, record_traits<T>::fields);
  } else {
    std::apply([&](const auto&... f) { (read_field(r, f, out), ...); }, record_traits<T>::fields);
  }
  if constexpr (requires { record_traits<T>::after_read(out); }) record_traits<T>::after_read(out);
  return {r.err(), false};
}
}  // namespace record_detail

// The outcome of reading one record.
struct RecordRead {
  Error err;
  bool refused = false;  // not an object, or an ID failed: the record is empty
};

template <MappedRecord T>
RecordRead read_record(const Value& v, T& out) {
  if (v.is_null()) {
    out = T{};
    return {};
  }
  if (!v.is_object()) return {record_detail::not_object_error<T>(), true};
  auto [err, refused] = record_detail::read_members(v, out);
  return {std::move(err), refused};
}

template <class M>
Error from_value(const Value& v, M& record)
  requires MappedRecord<M>
{
  return read_record(v, record).err;
}

template <class M>
Value to_value(const M& record)
  requires MappedRecord<M>
{
  Value out = Value::record();
  out.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(record_traits<M>::fields)>>);
  constexpr bool distinct = record_detail::distinct_names<M>();
  std::apply([&](const auto&... f) { (record_detail::write_field<distinct>(out, f, record), ...); },
             record_traits<M>::fields);
  return out;
}

template <class R>
bool record_detail::read_nested_record(const Value& v, R& out, Error& nested) {
  if (!v.is_object()) {
    if constexpr (requires { std::string_view(record_traits<R>::not_object); }) {
      nested = record_detail::not_object_error<R>();
    }
    return false;
  }
  R x{};
  auto [err, refused] = record_detail::read_members(v, x);
  if (err) {
    nested = std::move(err);
    return false;
  }
  out = std::move(x);
  return true;
}

}  // namespace tv::json
