#pragma once
// The process-wide direct-message and presence state (see oto.h).
#include "controllers/chat/oto.h"
