#pragma once
// The built-in sounds' WAV files, generated at build time
// (make_built_in_sounds.cpp): "Chord.wav" (32-bit floating-point mono,
// 44,100 Hz) and "Chat_Notification.wav" (16-bit PCM mono, 44,100 Hz).
#include <string_view>

namespace tv::app {

extern const std::string_view kChordSound;
extern const std::string_view kChatNotificationSound;

}  // namespace tv::app
