#pragma once
#include "internal/text/short_bytes.h"

namespace tv::chat {
using text::SameBytes;
}  // namespace tv::chat
