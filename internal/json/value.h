#pragma once
// The JSON value shared by every subsystem.
//
// Two families of numbers live side by side and are kept apart on purpose:
// a number read from JSON text keeps its literal text exactly as received
// ("1.50", "-0", "18446744073709551616"), while a number the program builds
// is typed (signed 64-bit, unsigned 64-bit or double). Readers of service
// frames behave differently for the two, so nothing converts one into the
// other behind the caller's back.
//
// Objects come in two flavours:
//  - a map (every decoded object, and objects the program builds with
//    Value::object()) keeps its members sorted by key bytes with unique keys,
//    so it is written with keys in byte order and looked up by binary search;
//  - a record (the program's own structs, Value::record()) keeps its members
//    in insertion order, which is the order they are written in.
//
// Copying a Value copies the whole tree; moving is a 24-byte copy. Values are
// laid out so that they can be relocated bitwise (no pointers into
// themselves), which the containers rely on.
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tv::json {

enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject, kRaw };

enum class NumberKind : std::uint8_t {
  kNone,     // not a number
  kLiteral,  // decoded from JSON text; keeps the literal
  kInt,      // built: signed 64-bit
  kUint,     // built: unsigned 64-bit
  kDouble,   // built: double
};

class Member;
class MemberInit;
class Parser;

class Value {
 public:
  // --- construction -------------------------------------------------------
  Value() noexcept { set_tag(kTNull); }
  Value(std::nullptr_t) noexcept { set_tag(kTNull); }
  Value(bool b) noexcept { set_tag(b ? kTTrue : kTFalse); }
  template <std::signed_integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, bool>)
  Value(I v) noexcept {
    put<std::int64_t>(0, static_cast<std::int64_t>(v));
    set_tag(kTInt);
  }
  template <std::unsigned_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t> &&
             !std::same_as<I, char16_t> && !std::same_as<I, char32_t>)
  Value(I v) noexcept {
    put<std::uint64_t>(0, static_cast<std::uint64_t>(v));
    set_tag(kTUint);
  }
  Value(double d) noexcept {
    put<double>(0, d);
    set_tag(kTDouble);
  }
  // A float widened to double would be written with the double's digits
  // (0.1f as 0.10000000149011612): convert explicitly instead.
  Value(float) = delete;
  Value(std::string_view s) { init_str(kTStrS, s); }
  // A null pointer gives a JSON null.
  Value(const char* s) {
    if (s) {
      init_str(kTStrS, s);
    } else {
      set_tag(kTNull);
    }
  }
  Value(const std::string& s) : Value(std::string_view(s)) {}

  // A decoded-style number from its literal text. Returns nothing when the
  // text is not a JSON number (RFC 8259 grammar, nothing around it).
  static std::optional<Value> number_literal(std::string_view text);
  // Pre-encoded JSON written verbatim (compacted) by the writer, like a raw
  // message passed through. The writer refuses it when it is not exactly one
  // JSON value.
  static Value raw(std::string_view json_text);
  static Value array();
  static Value array(std::initializer_list<Value> items);
  static Value object();  // a map: keys in byte order
  static Value object(std::initializer_list<MemberInit> members);
  static Value record();  // keys in insertion order
  static Value record(std::initializer_list<MemberInit> members);

  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(b_, other.b_, sizeof b_);
    other.set_tag(kTNull);
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (tag() >= kTFirstOwning) destroy();
      std::memcpy(b_, other.b_, sizeof b_);
      other.set_tag(kTNull);
    }
    return *this;
  }
  ~Value() {
    if (tag() >= kTFirstOwning) destroy();
  }

  // --- inspection ---------------------------------------------------------
  Kind kind() const noexcept;
  NumberKind number_kind() const noexcept;
  bool is_null() const noexcept { return tag() == kTNull; }
  bool is_bool() const noexcept { return tag() == kTTrue || tag() == kTFalse; }
  bool is_number() const noexcept { return kind() == Kind::kNumber; }
  bool is_string() const noexcept { return tag() == kTStrS || tag() == kTStrH; }
  bool is_array() const noexcept { return tag() == kTArr; }
  bool is_object() const noexcept { return tag() == kTMap || tag() == kTRec; }
  bool is_map() const noexcept { return tag() == kTMap; }
  bool is_record() const noexcept { return tag() == kTRec; }
  bool is_raw() const noexcept { return tag() == kTRawS || tag() == kTRawH; }
  bool is_literal() const noexcept { return tag() == kTLitS || tag() == kTLitH; }

  // --- typed getters: never throw; nothing when the kind does not fit ------
  std::optional<bool> as_bool() const noexcept;
  std::optional<std::string_view> as_string() const noexcept;
  // Exact integer conversions. A literal converts when it is an integer
  // literal (no fraction, no exponent) in range; a built double converts
  // when it is integral and in range; a built integer when it is in range.
  std::optional<std::int64_t> as_int64() const noexcept;
  std::optional<std::uint64_t> as_uint64() const noexcept;
  // A literal converts with correct rounding (an underflow gives zero, an
  // overflow gives nothing); built numbers convert as C++ does.
  std::optional<double> as_double() const noexcept;
  // The literal text of a decoded number.
  std::optional<std::string_view> literal() const noexcept;
  // The text of a raw value.
  std::optional<std::string_view> raw_text() const noexcept;
  // The number as JSON writes it: a literal's text, an integer's decimal
  // form, a double in the JSON writer's form. Nothing for a non-number and
  // for a NaN or infinite double.
  std::optional<std::string> number_text() const;

  // --- arrays -------------------------------------------------------------
  // Elements of an array or members of an object; 0 for anything else.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  std::span<const Value> items() const noexcept;
  std::span<Value> items() noexcept;
  const Value* at(std::size_t i) const noexcept;
  Value* at(std::size_t i) noexcept;
  // Appends to an array; a null value becomes an empty array first.
  // Does nothing on other kinds.
  Value& push_back(Value v);
  void reserve(std::size_t n);

  // --- objects ------------------------------------------------------------
  std::span<const Member> members() const noexcept;
  // Member values may be changed in place; keys may not.
  std::span<Member> members() noexcept;
  // Exact key lookup; nullptr when absent or when this is not an object.
  const Value* get(std::string_view key) const noexcept;
  Value* get(std::string_view key) noexcept;
  // Case-insensitive lookup as a decoder of records matches field names: an
  // exact match wins, otherwise the first member (in the object's order)
  // whose key equals `key` under simple Unicode case folding.
  const Value* get_fold(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }
  // Sets a member, replacing an existing one in place. A null value becomes
  // an empty map first. Returns the stored value (nullptr on other kinds).
  Value* set(std::string_view key, Value v);
  // Appends a member to a record without looking for its key first, for a
  // writer whose keys are distinct by construction (a record's field table).
  // On any other kind it is set().
  Value* append(std::string_view key, Value v);
  // Inserts a member at `pos` of a map, for a caller that walked the members
  // anyway and so knows the key is absent and sorts there; on other kinds it
  // is set().
  Value* insert_at(std::size_t pos, std::string_view key, Value v);
  // Becomes `from`, left null: when both are objects and this one's room
  // holds from's members and `extra` more, they move into it and from's
  // block is freed; otherwise this takes `from` whole.
  void take_members(Value&& from, std::size_t extra);
  // The member's value, inserted as null when absent; a null value becomes
  // an empty map first. On other kinds it returns a shared scratch null that
  // is reset on every such call (so misuse cannot corrupt anything).
  Value& operator[](std::string_view key);
  const Value& operator[](std::string_view key) const noexcept;
  bool erase(std::string_view key);

  void swap(Value& other) noexcept {
    unsigned char t[24];
    std::memcpy(t, b_, 24);
    std::memcpy(b_, other.b_, 24);
    std::memcpy(other.b_, t, 24);
  }

  // Deep equality. Numbers compare by representation: a literal equals a
  // literal with the same text, a built number a built number of the same
  // type and value (a decoded "1.5" and a built 1.5 differ). Objects compare
  // as sets of members regardless of order or flavour; raw values by bytes.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend class Member;
  friend class Parser;
  friend struct ValueAccess;

  enum Tag : std::uint8_t {
    kTNull = 0,
    kTFalse,
    kTTrue,
    kTInt,
    kTUint,
    kTDouble,
    kTStrS,  // inline text: bytes [0, 22), length at byte 22
    kTLitS,
    kTRawS,
    kTFirstOwning,
    kTStrH = kTFirstOwning,  // heap text: pointer at 0, length at 8
    kTLitH,
    kTRawH,
    kTArr,  // pointer at 0, uint32 size at 8, uint32 capacity at 12
    kTMap,
    kTRec,
  };
  static constexpr std::size_t kInline = 22;

  std::uint8_t tag() const noexcept { return b_[23]; }
  void set_tag(std::uint8_t t) noexcept { b_[23] = t; }
  // Drops an object's members, keeping the room they took for the next
  // ones; other kinds become null.
  void clear_members() noexcept;
  template <class T>
  T get_at(std::size_t off) const noexcept {
    T v;
    std::memcpy(&v, b_ + off, sizeof v);
    return v;
  }
  template <class T>
  void put(std::size_t off, T v) noexcept {
    std::memcpy(b_ + off, &v, sizeof v);
  }
  // small_tag is the inline variant; its heap twin is small_tag + (kTStrH - kTStrS).
  void init_str(std::uint8_t small_tag, std::string_view s);
  // The bytes of a string, literal or raw value (only for those tags).
  std::string_view text() const noexcept {
    if (tag() >= kTFirstOwning) return {get_at<const char*>(0), get_at<std::size_t>(8)};
    return {reinterpret_cast<const char*>(b_), b_[22]};
  }
  void destroy() noexcept;
  void init_container(std::uint8_t tag, std::uint32_t cap);
  std::uint32_t csize() const noexcept { return get_at<std::uint32_t>(8); }
  std::uint32_t ccap() const noexcept { return get_at<std::uint32_t>(12); }
  void set_csize(std::uint32_t n) noexcept { put<std::uint32_t>(8, n); }
  void* cptr() const noexcept { return get_at<void*>(0); }
  void grow(std::size_t elem_size, std::size_t min_cap);
  Member* mptr() const noexcept { return static_cast<Member*>(cptr()); }
  Value* vptr() const noexcept { return static_cast<Value*>(cptr()); }
  std::size_t lower_bound(std::string_view key) const noexcept;
  Member* find_member(std::string_view key) const noexcept;
  Value* insert_member(std::size_t pos, std::string_view key, Value v);

  alignas(8) unsigned char b_[24];
};

static_assert(sizeof(Value) == 24);

class Member {
 public:
  Member(std::string_view key, Value v) : key_(key), value(std::move(v)) {}
  Member(const Member&) = default;
  // Replacing a whole member could break a map's key order: change the
  // value instead, or use Value::set.
  Member& operator=(const Member&) = delete;
  std::string_view key() const noexcept { return key_.text(); }

 private:
  friend class Value;
  friend class Parser;
  friend struct ValueAccess;
  Value key_;

 public:
  Value value;
};

static_assert(sizeof(Member) == 48);

// One member of the list given to Value::object or Value::record. The value
// moves into the new object instead of being copied a second time: the
// elements of an initializer list are const, so it is held `mutable`. A list
// is meant to be used once, as the braces of one call.
class MemberInit {
 public:
  MemberInit(std::string_view k, Value v) : key(k), value(std::move(v)) {}
  std::string_view key;
  mutable Value value;
};

// The accessors every reader of a decoded value calls, inline.
inline std::optional<bool> Value::as_bool() const noexcept {
  if (tag() == kTTrue) return true;
  if (tag() == kTFalse) return false;
  return std::nullopt;
}
inline std::optional<std::string_view> Value::as_string() const noexcept {
  if (!is_string()) return std::nullopt;
  return text();
}
inline std::optional<std::string_view> Value::literal() const noexcept {
  if (!is_literal()) return std::nullopt;
  return text();
}
inline std::optional<std::string_view> Value::raw_text() const noexcept {
  if (!is_raw()) return std::nullopt;
  return text();
}
inline std::size_t Value::size() const noexcept { return is_object() || is_array() ? csize() : 0; }
inline const Value* Value::at(std::size_t i) const noexcept {
  if (!is_array() || i >= csize()) return nullptr;
  return vptr() + i;
}
inline Value* Value::at(std::size_t i) noexcept {
  if (!is_array() || i >= csize()) return nullptr;
  return vptr() + i;
}
inline std::span<const Member> Value::members() const noexcept {
  if (!is_object()) return {};
  return {mptr(), csize()};
}
inline std::span<Member> Value::members() noexcept {
  if (!is_object()) return {};
  return {mptr(), csize()};
}
inline std::span<const Value> Value::items() const noexcept {
  if (!is_array()) return {};
  return {vptr(), csize()};
}
inline std::span<Value> Value::items() noexcept {
  if (!is_array()) return {};
  return {vptr(), csize()};
}

// True when `a` and `b` are equal under simple case folding, the rule by
// which record field names are matched case-insensitively. Folding covers
// ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic, and the runes
// that fold onto them (long s, Kelvin sign, Angstrom sign, micro sign);
// other runes match only themselves. Invalid UTF-8 bytes match only the
// same byte.
bool fold_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace tv::json
