/*
 * Implements Value, a tagged JSON value kept in a fixed byte buffer with its tag stored alongside.
 * Short strings, number literals and raw text sit inline with their length in byte 22. Longer ones
 * live in a malloc'd block, with the pointer at offset 0 and the length at offset 8. Arrays and
 * objects hold a malloc'd element block, with the pointer at 0, the size at 8 and the capacity at
 * 12, and move their elements bitwise on growth, insertion and erasure. Objects come as maps
 * (kTMap), kept sorted by key, and records (kTRec), kept in insertion order. A case-folding
 * comparison backs fold-tolerant key lookup.
 */
#include "internal/json/value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "internal/json/number.h"
#include "internal/json/utf8.h"

namespace tv::json {

namespace {

void* xmalloc(std::size_t n) {
  // A zero size becomes 1, so a null from malloc(0) is never taken for a failure.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  return p;
}

// Values and members are relocated bitwise; these helpers keep the casts in
// one place.
template <class T>
void relocate(T* dst, T* src, std::size_t n) noexcept {
  // memmove, because shifting members inside one block overlaps. The n check skips calls with the
  // null pointer of an empty container.
  if (n) std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
}

}  // namespace

// The heap tag is small_tag plus (kTStrH - kTStrS). String, literal and raw tags must keep that
// same spacing, since destroy and the copy constructor map between the two forms the same way.
void Value::init_str(std::uint8_t small_tag, std::string_view s) {
  if (s.size() <= kInline) {
    if (!s.empty()) std::memcpy(b_, s.data(), s.size());
    b_[22] = static_cast<unsigned char>(s.size());
    set_tag(small_tag);
  } else {
    // The heap copy carries no terminator; its length is stored at offset 8.
    char* p = static_cast<char*>(xmalloc(s.size()));
    std::memcpy(p, s.data(), s.size());
    put<char*>(0, p);
    put<std::size_t>(8, s.size());
    set_tag(static_cast<std::uint8_t>(small_tag + (kTStrH - kTStrS)));
  }
}

// Destroys each element before freeing a container block; scalars and inline texts own nothing.
// Ending at null makes a second destroy harmless.
void Value::destroy() noexcept {
  switch (tag()) {
    case kTStrH:
    case kTLitH:
    case kTRawH:
      std::free(get_at<char*>(0));
      break;
    case kTArr: {
      Value* p = vptr();
      for (std::uint32_t i = 0, n = csize(); i < n; ++i) p[i].~Value();
      std::free(p);
      break;
    }
    case kTMap:
    case kTRec: {
      Member* p = mptr();
      for (std::uint32_t i = 0, n = csize(); i < n; ++i) p[i].~Member();
      std::free(p);
      break;
    }
    default:
      break;
  }
  set_tag(kTNull);
}

void Value::init_container(std::uint8_t t, std::uint32_t cap) {
  std::size_t elem = t == kTArr ? sizeof(Value) : sizeof(Member);
  // A zero capacity leaves the pointer null. Element size depends on whether the block holds
  // Values or Members.
  put<void*>(0, cap ? xmalloc(cap * elem) : nullptr);
  put<std::uint32_t>(8, 0);
  put<std::uint32_t>(12, cap);
  set_tag(t);
}

// Grows to at least 4, then by half again, clamped to the 32-bit capacity field. For example,
// capacity 4 needing 5 becomes max(5, 6) = 6, and capacity 0 needing 1 becomes 4.
void Value::grow(std::size_t elem_size, std::size_t min_cap) {
  std::size_t cap = ccap();
  if (min_cap <= cap) return;
  if (min_cap > 0xffffffffu) throw std::bad_alloc();
  std::size_t ncap = std::max<std::size_t>(min_cap, cap < 4 ? 4 : cap + cap / 2);
  if (ncap > 0xffffffffu) ncap = 0xffffffffu;
  // realloc moves elements bitwise, which the element types must allow. The pointer and capacity
  // change only after success, so a throw leaves the old block in place.
  void* p = std::realloc(cptr(), ncap * elem_size);
  if (!p) throw std::bad_alloc();
  put<void*>(0, p);
  put<std::uint32_t>(12, static_cast<std::uint32_t>(ncap));
}

// A deep copy: heap texts are rebuilt through init_str, and containers get capacity equal to the
// source's size.
Value::Value(const Value& o) {
  switch (o.tag()) {
    case kTStrH:
    case kTLitH:
    case kTRawH:
      init_str(static_cast<std::uint8_t>(o.tag() - (kTStrH - kTStrS)), o.text());
      return;
    case kTArr: {
      std::uint32_t n = o.csize();
      init_container(kTArr, n);
      Value* dst = vptr();
      const Value* src = o.vptr();
      for (std::uint32_t i = 0; i < n; ++i) {
        new (dst + i) Value(src[i]);
        set_csize(i + 1);  // keeps the tree consistent if a copy throws
      }
      return;
    }
    case kTMap:
    case kTRec: {
      std::uint32_t n = o.csize();
      init_container(o.tag(), n);
      Member* dst = mptr();
      const Member* src = o.mptr();
      for (std::uint32_t i = 0; i < n; ++i) {
        new (dst + i) Member(src[i]);
        set_csize(i + 1);
      }
      return;
    }
    default:
      // Scalars and inline texts own nothing, so a byte copy suffices.
      std::memcpy(b_, o.b_, sizeof b_);
  }
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    // The copy is made before *this changes, so a throwing copy leaves the target untouched.
    Value tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

// Only text that passes is_number_literal becomes a literal, kept as text; anything else gives
// nullopt.
std::optional<Value> Value::number_literal(std::string_view text) {
  if (!is_number_literal(text)) return std::nullopt;
  Value v;
  v.init_str(kTLitS, text);
  return v;
}

Value Value::raw(std::string_view json_text) {
  Value v;
  // The text is stored as given, with no check here.
  v.init_str(kTRawS, json_text);
  return v;
}

Value Value::array() {
  Value v;
  v.init_container(kTArr, 0);
  return v;
}

Value Value::array(std::initializer_list<Value> items) {
  Value v;
  // Capacity is reserved up front, so the push_backs below never grow the block.
  v.init_container(kTArr, static_cast<std::uint32_t>(items.size()));
  for (const Value& x : items) v.push_back(x);
  return v;
}

Value Value::object() {
  Value v;
  v.init_container(kTMap, 0);
  return v;
}

Value Value::object(std::initializer_list<MemberInit> members) {
  Value v;
  v.init_container(kTMap, static_cast<std::uint32_t>(members.size()));
  // set keeps map keys sorted, and a repeated key keeps its last value.
  for (const MemberInit& m : members) v.set(m.key, std::move(m.value));
  return v;
}

Value Value::record() {
  Value v;
  v.init_container(kTRec, 0);
  return v;
}

Value Value::record(std::initializer_list<MemberInit> members) {
  Value v;
  v.init_container(kTRec, static_cast<std::uint32_t>(members.size()));
  for (const MemberInit& m : members) v.set(m.key, std::move(m.value));
  return v;
}

// kTMap, kTRec and any other unlisted tag report as objects.
Kind Value::kind() const noexcept {
  switch (tag()) {
    case kTNull:
      return Kind::kNull;
    case kTFalse:
    case kTTrue:
      return Kind::kBool;
    case kTInt:
    case kTUint:
    case kTDouble:
    case kTLitS:
    case kTLitH:
      return Kind::kNumber;
    case kTStrS:
    case kTStrH:
      return Kind::kString;
    case kTRawS:
    case kTRawH:
      return Kind::kRaw;
    case kTArr:
      return Kind::kArray;
    default:
      return Kind::kObject;
  }
}

NumberKind Value::number_kind() const noexcept {
  switch (tag()) {
    case kTInt:
      return NumberKind::kInt;
    case kTUint:
      return NumberKind::kUint;
    case kTDouble:
      return NumberKind::kDouble;
    case kTLitS:
    case kTLitH:
      return NumberKind::kLiteral;
    default:
      return NumberKind::kNone;
  }
}

// A uint above INT64_MAX fails. A double must be whole and in range, so 4.0 gives 4 and 4.5 gives
// nullopt.
std::optional<std::int64_t> Value::as_int64() const noexcept {
  switch (tag()) {
    case kTInt:
      return get_at<std::int64_t>(0);
    case kTUint: {
      auto u = get_at<std::uint64_t>(0);
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case kTDouble: {
      double d = get_at<double>(0);
      // [-2^63, 2^63): both bounds are exact doubles.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(d);
    }
    case kTLitS:
    case kTLitH:
      return literal_to_int64(text());
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> Value::as_uint64() const noexcept {
  switch (tag()) {
    case kTInt: {
      auto i = get_at<std::int64_t>(0);
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    case kTUint:
      return get_at<std::uint64_t>(0);
    case kTDouble: {
      double d = get_at<double>(0);
      // The upper bound 2^64 is exact and excluded. NaN fails both comparisons, so it returns
      // nullopt.
      if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    case kTLitS:
    case kTLitH:
      return literal_to_uint64(text());
    default:
      return std::nullopt;
  }
}

// Integers above 2^53 may round; for example, 2^53 + 1 gives 2^53.
std::optional<double> Value::as_double() const noexcept {
  switch (tag()) {
    case kTInt:
      return static_cast<double>(get_at<std::int64_t>(0));
    case kTUint:
      return static_cast<double>(get_at<std::uint64_t>(0));
    case kTDouble:
      return get_at<double>(0);
    case kTLitS:
    case kTLitH:
      return literal_to_double(text());
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Value::number_text() const {
  std::string out;
  switch (tag()) {
    case kTInt:
      append_int(out, get_at<std::int64_t>(0));
      return out;
    case kTUint:
      append_uint(out, get_at<std::uint64_t>(0));
      return out;
    case kTDouble: {
      double d = get_at<double>(0);
      // Infinities and NaN have no JSON text.
      if (!std::isfinite(d)) return std::nullopt;
      append_double_json(out, d);
      return out;
    }
    case kTLitS:
    case kTLitH:
      return std::string(text());
    default:
      return std::nullopt;
  }
}

namespace {

// The null that push_back and operator[] give on other kinds, reset on every
// call: the calling thread's own, so that misuse on two threads at once
// does not race.
Value& scratchNull() {
  static thread_local Value scratch;
  // Reset on each call, since a caller may have written into the one handed out before.
  scratch = Value();
  return scratch;
}

}  // namespace

// null becomes an empty array. Any other non-array returns the scratch null, and v is dropped.
Value& Value::push_back(Value v) {
  if (is_null()) init_container(kTArr, 0);
  if (!is_array()) return scratchNull();
  std::uint32_t n = csize();
  if (n == ccap()) grow(sizeof(Value), std::size_t{n} + 1);
  Value* slot = vptr() + n;
  // Constructs into the raw slot; the size grows only after the move succeeds.
  new (slot) Value(std::move(v));
  set_csize(n + 1);
  return *slot;
}

void Value::reserve(std::size_t n) {
  // Does nothing for non-containers.
  if (is_array()) grow(sizeof(Value), n);
  if (is_object()) grow(sizeof(Member), n);
}

// Binary search over sorted map keys, returning the first position whose key is not less than key.
// This holds only for kTMap.
std::size_t Value::lower_bound(std::string_view key) const noexcept {
  const Member* p = mptr();
  std::size_t lo = 0, hi = csize();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (p[mid].key() < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Member* Value::find_member(std::string_view key) const noexcept {
  Member* p = mptr();
  std::uint32_t n = csize();
  // Maps with more than 8 members use binary search. Smaller maps and every record are scanned in
  // order.
  if (tag() == kTMap && n > 8) {
    std::size_t i = lower_bound(key);
    if (i < n && p[i].key() == key) return p + i;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (p[i].key() == key) return p + i;
  }
  return nullptr;
}

const Value* Value::get(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  Member* m = find_member(key);
  return m ? &m->value : nullptr;
}

Value* Value::get(std::string_view key) noexcept {
  if (!is_object()) return nullptr;
  Member* m = find_member(key);
  return m ? &m->value : nullptr;
}

const Value* Value::get_fold(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  if (const Member* m = find_member(key)) return &m->value;
  // An exact match wins first. Failing that, the first fold_equal match in stored order is taken:
  // sorted order for maps, insertion order for records.
  for (const Member& m : members()) {
    if (fold_equal(m.key(), key)) return &m.value;
  }
  return nullptr;
}

Value* Value::insert_member(std::size_t pos, std::string_view key, Value v) {
  std::uint32_t n = csize();
  // Built before growing, so a throwing key copy changes nothing in the container.
  Member tmp(key, std::move(v));
  if (n == ccap()) grow(sizeof(Member), std::size_t{n} + 1);
  Member* p = mptr();
  // Opens a gap at pos by shifting the tail one slot right, then drops tmp's bytes into the gap.
  relocate(p + pos + 1, p + pos, n - pos);
  std::memcpy(static_cast<void*>(p + pos), static_cast<const void*>(&tmp), sizeof(Member));
  // The bytes now live in the container: make tmp's destructor a no-op.
  tmp.key_.set_tag(kTNull);
  tmp.value.set_tag(kTNull);
  set_csize(n + 1);
  return &p[pos].value;
}

// null becomes a map. Maps replace in place or insert at the sorted position. Records replace in
// place or append at the end. Other kinds return nullptr.
Value* Value::set(std::string_view key, Value v) {
  if (is_null()) init_container(kTMap, 0);
  if (tag() == kTMap) {
    std::size_t i = lower_bound(key);
    if (i < csize() && mptr()[i].key() == key) {
      mptr()[i].value = std::move(v);
      return &mptr()[i].value;
    }
    return insert_member(i, key, std::move(v));
  }
  if (tag() == kTRec) {
    if (Member* m = find_member(key)) {
      m->value = std::move(v);
      return &m->value;
    }
    return insert_member(csize(), key, std::move(v));
  }
  return nullptr;
}

Value* Value::insert_at(std::size_t pos, std::string_view key, Value v) {
  // pos is used as given for maps, so it is the caller who places the key. Other kinds fall back
  // to set.
  if (tag() != kTMap) return set(key, std::move(v));
  return insert_member(pos, key, std::move(v));
}

// Keeps the block and its capacity so the object can be refilled. A non-object is destroyed to
// null.
void Value::clear_members() noexcept {
  if (!is_object()) {
    destroy();
    return;
  }
  Member* p = mptr();
  for (std::uint32_t i = 0, n = csize(); i < n; ++i) p[i].~Member();
  set_csize(0);
}

void Value::take_members(Value&& from, std::size_t extra) {
  // The block is reused only when both are objects and it holds from's members plus extra;
  // otherwise this is a plain move assignment.
  if (!is_object() || !from.is_object() || std::size_t{from.csize()} + extra > ccap()) {
    *this = std::move(from);
    return;
  }
  clear_members();
  const std::uint32_t n = from.csize();
  if (n != 0) std::memcpy(static_cast<void*>(mptr()), from.cptr(), std::size_t{n} * sizeof(Member));
  set_csize(n);
  // The tag is taken from from, so a record can take a map's members and become a map.
  set_tag(from.tag());
  // The members live here now: only from's block goes.
  std::free(from.cptr());
  from.set_tag(kTNull);
}

// On records this adds at the end without looking for the key; other kinds go through set.
Value* Value::append(std::string_view key, Value v) {
  if (tag() != kTRec) return set(key, std::move(v));
  return insert_member(csize(), key, std::move(v));
}

Value& Value::operator[](std::string_view key) {
  // null becomes a map, and a missing key is inserted as null. Non-objects get the scratch null.
  if (is_null()) init_container(kTMap, 0);
  if (is_object()) {
    if (Member* m = find_member(key)) return m->value;
    return *set(key, Value());
  }
  return scratchNull();
}

const Value& Value::operator[](std::string_view key) const noexcept {
  // A missing key yields one shared static null.
  static const Value null_value;
  const Value* v = get(key);
  return v ? *v : null_value;
}

bool Value::erase(std::string_view key) {
  if (!is_object()) return false;
  Member* m = find_member(key);
  if (!m) return false;
  Member* p = mptr();
  std::size_t i = static_cast<std::size_t>(m - p);
  std::uint32_t n = csize();
  // The member is destroyed, then the tail shifts left bitwise, keeping order.
  m->~Member();
  relocate(p + i, p + i + 1, n - i - 1);
  set_csize(n - 1);
  return true;
}

namespace {

// Sizes are checked by the caller before this runs.
bool members_equal_ordered(std::span<const Member> a, std::span<const Member> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key() != b[i].key() || !(a[i].value == b[i].value)) return false;
  }
  return true;
}

}  // namespace

// Values must share a kind, and numbers a number kind, so int 1 and the literal "1" differ. Double
// comparison makes NaN unequal to itself.
bool operator==(const Value& a, const Value& b) noexcept {
  Kind k = a.kind();
  if (k != b.kind()) return false;
  switch (k) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.tag() == b.tag();
    case Kind::kString:
    case Kind::kRaw:
      return a.text() == b.text();
    case Kind::kNumber: {
      NumberKind na = a.number_kind();
      if (na != b.number_kind()) return false;
      switch (na) {
        case NumberKind::kLiteral:
          return a.text() == b.text();
        case NumberKind::kInt:
        case NumberKind::kUint:
          // Kinds already match here, so int and uint compare by their raw bits.
          return a.get_at<std::uint64_t>(0) == b.get_at<std::uint64_t>(0);
        default:
          return a.get_at<double>(0) == b.get_at<double>(0);
      }
    }
    case Kind::kArray: {
      auto x = a.items();
      auto y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case Kind::kObject: {
      auto x = a.members();
      auto y = b.members();
      if (x.size() != y.size()) return false;
      // Two maps are both sorted, so a pairwise walk decides equality. Any mix with records is
      // compared by lookup.
      if (a.is_map() && b.is_map()) return members_equal_ordered(x, y);
      // Keys are unique within an object, so matching every key of one in
      // the other is set equality.
      for (const Member& m : x) {
        const Value* v = b.get(m.key());
        if (!v || !(m.value == *v)) return false;
      }
      return true;
    }
  }
  return false;
}

// --- case folding ---------------------------------------------------------

namespace {

// Decodes one UTF-8 sequence; an invalid byte decodes as itself with a
// marker bit so it only ever matches the same byte.
char32_t next_rune(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // An ASCII byte is its own rune.
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t n = utf8_sequence_length(s.substr(i));
  if (n == 0) {
    ++i;
    // The marker sets a bit above every valid code point, so no real rune can equal it.
    return 0x80000000u | c;
  }
  char32_t r;
  if (n == 2) {
    r = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
  } else if (n == 3) {
    r = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6 |
        (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
  } else {
    r = (c & 0x07u) << 18 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12 |
        (static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6 | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
  }
  i += n;
  return r;
}

// Maps a rune to a representative of its simple case-folding orbit. Covers
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic, plus the two
// non-ASCII runes that fold onto ASCII letters (long s and the Kelvin sign).
char32_t fold(char32_t r) {
  // ASCII capitals move up 32, e.g. 'A' (0x41) becomes 'a' (0x61).
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r == 0x017F) return 's';
  if (r == 0x212A) return 'k';
  if (r == 0x212B) return 0xE5;  // Angstrom sign
  if (r == 0xB5) return 0x03BC;  // micro sign folds with Greek mu
  // Latin-1 capitals 0xC0 to 0xDE, except the multiplication sign 0xD7, add 32.
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  if (r == 0x0178) return 0xFF;
  if (r >= 0x0100 && r <= 0x017E) {
    // Pairs of capital and small letters; the odd ranges are offset by one.
    if ((r >= 0x0139 && r <= 0x0148) || (r >= 0x0179 && r <= 0x017E)) return (r & 1) ? r + 1 : r;
    // These four have no pair in the range and fold to themselves.
    if (r == 0x0130 || r == 0x0131 || r == 0x0138 || r == 0x0149) return r;
    // The capital is even and the small letter odd, so clearing bit 0 joins them; 0x0101 becomes
    // 0x0100.
    return r & ~char32_t{1};
  }
  // Greek capitals add 32, skipping the unassigned 0x03A2.
  if (r >= 0x0391 && r <= 0x03AB && r != 0x03A2) return r + 32;
  if (r == 0x03C2) return 0x03C3;  // final sigma
  if (r >= 0x0410 && r <= 0x042F) return r + 32;
  // Cyrillic 0x0400 to 0x040F pair with 0x0450 to 0x045F.
  if (r >= 0x0400 && r <= 0x040F) return r + 80;
  return r;
}

}  // namespace

// Compares rune by rune, so byte lengths may differ; the Kelvin sign (3 bytes) matches 'k'. It is
// true only when both texts run out together.
bool fold_equal(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = next_rune(a, i);
    char32_t y = next_rune(b, j);
    if (x != y && fold(x) != fold(y)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace tv::json
