#pragma once
// UUIDs: random version-4 generation and parsing of the usual text forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::encoding {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version-4 (RFC 9562 variant) UUID from the system's secure
  // random source.
  static Uuid random_v4();

  // Accepts, with hex digits of either case:
  //   xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
  //   {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  //   urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx  (prefix in any case)
  //   32 hex digits without hyphens
  // The version and variant bits are not checked. Nothing else is trimmed.
  static std::optional<Uuid> parse(std::string_view text);

  // The canonical 36-character lower-case form.
  std::string str() const;
  bool is_nil() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

  // For text::sprintf: "%v" and "%s" print the canonical form.
  static constexpr std::string_view kFormatTypeName = "uuid.UUID";
  void format_value(std::string& out, bool /*with_field_names*/) const { out += str(); }

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Shorthand for Uuid::random_v4().str().
std::string new_uuid_v4();

}  // namespace tv::encoding
