#pragma once
// The process-wide direct-message and presence state.
namespace tv::chat {

// Forgets the direct-message and presence state of the previous session.
void ResetSessionState();

}  // namespace tv::chat
