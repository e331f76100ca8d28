#pragma once
// Whether the web view composites its pages with the GPU. On a machine whose
// GL is rendered on the CPU (virtual machines, remote desktops, most CI
// hosts) accelerated compositing only adds a second software renderer: the
// web process holds about 100 MiB more and takes twice the CPU to its first
// paint. So the program turns it off there, decided once at start-up, and a
// real GPU keeps the web engine's own choice. A setting forces either way.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::platform {

// The environment variable that holds the setting: "auto" (the default),
// "always" or "never".
inline constexpr const char* kHardwareAccelerationEnv = "TROMVALE_HARDWARE_ACCELERATION";

enum class AccelerationSetting { kAuto, kAlways, kNever };
enum class AccelerationPolicy { kEngineDefault, kAlways, kNever };

// Empty text is "auto"; anything but the three words is no setting.
std::optional<AccelerationSetting> parse_acceleration_setting(std::string_view text);

// Whether a GL renderer (as GL_RENDERER names it, or a kernel driver's name)
// rasterises on the CPU.
bool is_software_renderer(std::string_view renderer);

AccelerationPolicy choose_acceleration(AccelerationSetting setting, std::string_view renderer);

// Where the machine's devices and the environment are read from.
struct GlMachine {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::function<const char*(const char*)> env = [](const char* name) { return std::getenv(name); };
};

// What renders GL here, told without loading a GL driver (loading the
// software one alone takes half a second and 50 MiB): the software
// rasteriser when the environment asks for it or no GPU device exists,
// otherwise the kernel driver of the first GPU render node.
std::string gl_renderer(const GlMachine& machine = {});

// The policy for a setting's text, told once at start-up; an unknown setting
// is read as "auto". Both that and a software renderer give a log line,
// which the caller writes only once it goes on to show a window: a launch
// that hands its link to the running program has nothing to say about it.
struct AccelerationDecision {
  AccelerationPolicy policy = AccelerationPolicy::kEngineDefault;
  std::vector<std::string> log_lines;
};
AccelerationDecision decide_acceleration(std::string_view setting_text, const GlMachine& machine = {});

// What the web engine must find in its environment for a policy. Without
// compositing, the engine's renderer that shares GPU buffers between its
// processes has nothing to carry, yet it starts the GL driver's rendering
// threads in the main process (one a core with the software rasteriser) and
// holds about 5 MiB there. The caller sets these, keeping any value the user
// set, before any thread starts: the engine reads them as it starts, and
// changing the environment under running threads is not safe.
std::vector<std::pair<const char*, const char*>> web_engine_environment(AccelerationPolicy policy);

}  // namespace tv::platform
