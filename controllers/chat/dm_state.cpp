#include "controllers/chat/dm_state.h"

namespace tv::chat {

void ResetSessionState() {
  // The direct-message state arrives with the realtime subsystem; there is
  // nothing to forget yet.
}

}  // namespace tv::chat
