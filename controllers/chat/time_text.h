#pragma once
// The text a record's time is written as (TimeCodec::write), shared by the
// writers of the direct-message records.
#include <span>
#include <string_view>

#include "internal/encoding/times.h"

namespace tv::chat {

// The time's text, written into `buf` when it has to be formatted (the
// unset time's text is a constant).
std::string_view TimeText(const encoding::Time& t, std::span<char, encoding::kRFC3339MaxLength> buf);

}  // namespace tv::chat
