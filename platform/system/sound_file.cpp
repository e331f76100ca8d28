// Sound files decoded with libsndfile (WAV, and MP3 through its mpg123
// support), loaded with the first sound (audio_libraries.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/text/format.h"
#include "internal/text/text.h"
#include "platform/system/audio_libraries.h"
#include "platform/system/audio_output.h"

namespace tv::platform {
namespace {

// A sound is played whole from memory: a longer file is refused rather than
// decoded into gigabytes.
constexpr sf_count_t kMaxSeconds = 10 * 60;

// kMp3Guess covers every extension other than ".mp3" and ".wav": the file is still opened, but
// only an MP3 stream is accepted, and a failure reports the extension as unsupported.
enum class Expect { kWav, kMp3, kMp3Guess };

// Takes the text from the last dot of the file name and lowercases it, so "Song.MP3" gives ".mp3";
// a name without a dot gives an empty string.
std::string lowerExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : text::to_lower(name.substr(dot));
}

// Only the major type bits are compared, so extensible WAV passes too, whatever the sample
// encoding.
bool isWav(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
}

bool isMp3(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG; }

}  // namespace

Error decode_sound_file(const std::filesystem::path& path, Sound* out) {
  if (const Error& err = load_sndfile()) return err;
  const std::string ext = lowerExtension(path);
  const Expect expect = ext == ".mp3" ? Expect::kMp3 : ext == ".wav" ? Expect::kWav : Expect::kMp3Guess;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(text::sprintf("open %s: %s", path.string(), std::strerror(errno)));
  struct stat st {};
  // Anything that is not a regular file, such as a pipe or a device, is refused before the decoder
  // sees it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(text::sprintf("open %s: not a regular file", path.string()));
  }
  SF_INFO info{};
  // The file descriptor is closed with the handle.
  SNDFILE* file = sndfile().sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (file == nullptr) {
    const std::string why = sndfile().sf_strerror(nullptr);
    if (expect == Expect::kMp3Guess) return Error(text::sprintf("unsupported audio extension: %s", ext));
    return Error(text::sprintf("decode %s: %s", expect == Expect::kWav ? "wav" : "mp3", why));
  }
  struct Closer {
    SNDFILE* f;
    ~Closer() { sndfile().sf_close(f); }
  } closer{file};
  switch (expect) {
    case Expect::kWav:
      if (!isWav(info.format)) return Error("decode wav: not a WAV file");
      break;
    case Expect::kMp3:
      if (!isMp3(info.format)) return Error("decode mp3: not an MP3 stream");
      break;
    case Expect::kMp3Guess:
      if (!isMp3(info.format)) return Error(text::sprintf("unsupported audio extension: %s", ext));
      break;
  }
  if (info.channels < 1 || info.samplerate < 1) return Error("decode: no audio channels");
  Sound sound;
  sound.sample_rate = info.samplerate;
  sound.channels = info.channels;
  // Example: at 44100 Hz the cap is 600 * 44100 = 26,460,000 frames.
  const sf_count_t maxFrames = kMaxSeconds * info.samplerate;
  constexpr sf_count_t kChunk = 4096;
  for (;;) {
    const std::size_t have = sound.samples.size();
    // The check runs before each read, so a file may decode up to one chunk past the cap before it
    // is refused.
    if (static_cast<sf_count_t>(have / static_cast<std::size_t>(info.channels)) > maxFrames) {
      return Error("decode: sound longer than 10 minutes");
    }
    // Room for a whole chunk is made before reading, then trimmed to the frames actually read; a
    // negative count counts as zero.
    sound.samples.resize(have + static_cast<std::size_t>(kChunk * info.channels));
    const sf_count_t got = sndfile().sf_readf_float(file, sound.samples.data() + have, kChunk);
    sound.samples.resize(have + static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    // A short read means end of data or a failure; sf_error below tells the two apart.
    if (got < kChunk) break;
  }
  if (sndfile().sf_error(file) != SF_ERR_NO_ERROR) {
    return Error(text::sprintf("decode %s: %s", isWav(info.format) ? "wav" : "mp3", sndfile().sf_strerror(file)));
  }
  if (sound.samples.empty()) return Error("decode: no audio frames");
  *out = std::move(sound);
  return Error();
}

}  // namespace tv::platform
