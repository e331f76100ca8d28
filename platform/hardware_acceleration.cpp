/*
 * Chooses the web view's compositing policy. The setting text is parsed, and only in auto mode is
 * the GL renderer guessed from the environment and device files, then classified as software or
 * hardware. decide_acceleration ties these steps together and gathers log lines, and
 * web_engine_environment turns the policy into variables. GlMachine lets tests supply their own
 * paths and environment.
 */
#include "platform/hardware_acceleration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tv::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Casting through unsigned char keeps tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool env_true(const GlMachine& m, const char* name) {
  const char* v = m.env(name);
  if (v == nullptr) return false;
  const std::string s = lower(v);
  // Unset counts as false and the match ignores case: "TRUE" and "Y" count as true, while "on"
  // does not.
  return s == "1" || s == "true" || s == "yes" || s == "y";
}

}  // namespace

std::optional<AccelerationSetting> parse_acceleration_setting(std::string_view text) {
  const std::string s = lower(text);
  if (s.empty() || s == "auto") return AccelerationSetting::kAuto;
  if (s == "always") return AccelerationSetting::kAlways;
  if (s == "never") return AccelerationSetting::kNever;
  return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
  const std::string r = lower(renderer);
  // A substring match without case, so a GL_RENDERER string containing "llvmpipe" matches, as does
  // the kernel driver name "vkms".
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader",
                                "basic render driver", "vgem", "vkms"}) {
    if (r.find(soft) != std::string::npos) return true;
  }
  return false;
}

AccelerationPolicy choose_acceleration(AccelerationSetting setting, std::string_view renderer) {
  switch (setting) {
    case AccelerationSetting::kAlways:
      return AccelerationPolicy::kAlways;
    case AccelerationSetting::kNever:
      return AccelerationPolicy::kNever;
    case AccelerationSetting::kAuto:
      break;
  }
  // Auto never forces kAlways: a hardware renderer leaves the choice to the engine.
  return is_software_renderer(renderer) ? AccelerationPolicy::kNever : AccelerationPolicy::kEngineDefault;
}

std::string gl_renderer(const GlMachine& m) {
  namespace fs = std::filesystem;
  // Mesa's own switch to its software rasteriser, and the one it picks.
  if (env_true(m, "LIBGL_ALWAYS_SOFTWARE")) {
    const char* gallium = m.env("GALLIUM_DRIVER");
    // An unset or empty GALLIUM_DRIVER falls back to llvmpipe.
    return gallium != nullptr && *gallium != '\0' ? gallium : "llvmpipe";
  }
  std::error_code ec;
  std::vector<std::string> nodes;
  // With the error_code overload, a missing dri folder yields no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(m.dev / "dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0) nodes.push_back(name);
  }
  // Sorting makes the choice steady, so renderD128 is tried before renderD129.
  std::sort(nodes.begin(), nodes.end());
  std::string first;
  for (const auto& node : nodes) {
    // For example, a link to .../drivers/amdgpu gives "amdgpu". When the link cannot be read, the
    // node's own name is used, which counts as hardware.
    const fs::path driver = fs::read_symlink(m.sys / "class/drm" / node / "device/driver", ec);
    const std::string name = ec ? node : driver.filename().string();
    if (!is_software_renderer(name)) return name;
    if (first.empty()) first = name;
  }
  // All nodes were software, for example only vgem, so the first one is reported and auto turns
  // acceleration off.
  if (!first.empty()) return first;
  // GPUs reached without a render node: the proprietary NVIDIA driver's own
  // device, and WSL's paravirtualised one.
  if (fs::exists(m.dev / "nvidiactl", ec)) return "nvidia";
  if (fs::exists(m.dev / "dxg", ec)) return "d3d12";
  // Without any GPU device Mesa renders with its software rasteriser.
  return "llvmpipe";
}

AccelerationDecision decide_acceleration(std::string_view setting_text, const GlMachine& machine) {
  AccelerationDecision decision;
  std::optional<AccelerationSetting> setting = parse_acceleration_setting(setting_text);
  if (!setting) {
    decision.log_lines.push_back("[desktop] hardware acceleration setting \"" + std::string(setting_text) +
                                 "\" is not auto, always or never: auto");
    // For example, "sometimes" is logged and then treated as auto.
    setting = AccelerationSetting::kAuto;
  }
  // The renderer matters only when the setting leaves the choice open.
  const std::string renderer = *setting == AccelerationSetting::kAuto ? gl_renderer(machine) : std::string();
  decision.policy = choose_acceleration(*setting, renderer);
  // An explicit "never" is the user's choice, so only auto logs why acceleration is off.
  if (decision.policy == AccelerationPolicy::kNever && *setting == AccelerationSetting::kAuto) {
    decision.log_lines.push_back("[desktop] hardware acceleration off: GL renders in software (" + renderer + ")");
  }
  return decision;
}

std::vector<std::pair<const char*, const char*>> web_engine_environment(AccelerationPolicy policy) {
  if (policy == AccelerationPolicy::kNever) return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  return {};
}

}  // namespace tv::platform
