#pragma once
#include "internal/text/same_bytes.h"

namespace tv::chat {
using text::SameBytes;
}  // namespace tv::chat
