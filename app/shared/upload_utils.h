#pragma once
// Small helpers of the upload flows (guild creation, guild images, edited
// images): cleaning Base64 text that may come as a data URL, choosing a MIME
// type, and reading a text or an integer out of a decoded service object.
// None of them does network or disk work or keeps state.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/json/value.h"

namespace tv::app {

// The text trimmed; when it is a data URL ("data:" in exactly that case,
// longer than 4 characters, a comma that is not the last character) only
// what follows the first comma, trimmed again.
std::string sanitizeUploadBase64(std::string_view text);

// The type registered for the name's extension, else the type sniffed from
// the first 512 bytes, else "application/octet-stream". Never empty; returned
// as found (a registered type may carry parameters).
std::string detectMimeTypeFromNameOrData(std::string_view fileName, std::string_view data);

// The member `key` as trimmed text: texts as they are, numbers as their
// exact decimal text, true/false, objects and lists as JSON; empty when the
// object or the member is absent or null.
std::string asStringValue(const json::Value* object, std::string_view key);

// The member `key` as a signed 64-bit integer: a text trimmed then read as a
// decimal integer with optional sign, a decoded number by its literal text
// (a fraction or an exponent reads as 0), a built integer as it is, a built
// floating-point number cut towards zero; anything else by its text form.
// Unreadable gives 0; digits beyond the range give the nearest limit.
std::int64_t asInt64Value(const json::Value* object, std::string_view key);

}  // namespace tv::app
