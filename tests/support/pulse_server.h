#pragma once
// A private PulseAudio server for the audio tests (Debian's pulseaudio): a
// null sink of 32-bit floating-point mono at 44,100 Hz, reached only through
// a socket in a folder of its own (no network port, no D-Bus, nobody's own
// server), and recordings of that sink's monitor made with parec.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tv::testing {

class PulseServer {
 public:
  static constexpr int kRate = 44100;

  PulseServer();  // starts it; ok() tells whether it answers
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return pid_ > 0; }
  // The value for PULSE_SERVER.
  std::string address() const { return "unix:" + socket_.string(); }
  // Ends the server and starts a new one on the same socket.
  bool restart();
  // Runs pactl against this server; true when it succeeded. Its output, if
  // asked for.
  bool pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;

  // Records the sink's monitor from now until stop().
  class Recording {
   public:
    // Returns once the recorder's stream is connected; ok() false when it
    // never was.
    explicit Recording(const PulseServer& server);
    bool ok() const { return pid_ > 0; }
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    // The samples so far.
    std::vector<float> samples() const;
    // Waits until something was heard and then `quiet` of silence followed
    // it (or `timeout` passed); the samples then.
    std::vector<float> untilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;
    void stop();

   private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
  };

 private:
  bool start();
  void stop();

  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

// The span of a recording from its first to its last sample above `floor`,
// in seconds (0 when nothing is above it).
double audibleSeconds(const std::vector<float>& samples, float floor = 1e-3f);

}  // namespace tv::testing
