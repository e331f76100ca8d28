/*
 * Writes and reads the sound files the tests use. writeTone fills one buffer with a 440 Hz sine at
 * half scale, copies each value into every channel of its frame, and hands the buffer to
 * libsndfile in the chosen container and sample format. readFile and writeFile move raw bytes, and
 * both writers first create the parent folders so that a scratch path need not exist.
 */
#pragma once
// Sound files for the tests, written with libsndfile: a 440 Hz tone of a
// given rate, length and channel count, as WAV or MP3.
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace tv::app::testing {

enum class SoundKind { kWavFloat, kWav16, kMp3 };

inline bool writeTone(const std::filesystem::path& path, int rate, long frames, int channels = 1,
                      SoundKind kind = SoundKind::kWav16) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  // The kind sets container and sample type together: float WAV keeps the samples as computed,
  // while 16-bit PCM quantizes them. A format libsndfile cannot write makes sf_open return null,
  // and the function then returns false.
  info.format = kind == SoundKind::kMp3        ? (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)
                : kind == SoundKind::kWavFloat ? (SF_FORMAT_WAV | SF_FORMAT_FLOAT)
                                               : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (long i = 0; i < frames; ++i) {
    // The phase is i/rate seconds times 440 cycles. For example, at rate 48000, frame 0 is 0 and
    // frame 27 is 0.2475 cycles in, so its value is about 0.5.
    const float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = v;
  }
  // sf_writef_float counts frames, not samples, so any short write returns false; the file is
  // closed either way.
  const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tv::app::testing
