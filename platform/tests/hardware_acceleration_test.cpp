/*
 * Tests how the acceleration choice is made from three sources: the setting text and renderer name
 * (parse_acceleration_setting and choose_acceleration), the renderer guessed from a machine's
 * devices and environment (gl_renderer), and the combined decision with the web engine's
 * environment (decide_acceleration and web_engine_environment). FakeMachine builds a throwaway
 * dev/sys folder tree for each case. Its machine() hands those paths, plus an environment lookup,
 * to the code under test, so nothing reads the real host.
 */
#include "platform/hardware_acceleration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

TEST(HardwareAcceleration, ChoiceByRendererAndSetting) {
  using enum AccelerationPolicy;
  struct Case {
    const char* renderer;
    const char* setting;
    AccelerationPolicy policy;
  };
  // The cases show that setting words match regardless of case ("Auto", "ALWAYS") and that an
  // empty setting parses like "auto". Software renderers give kNever except under "always", and
  // GPUs give kEngineDefault except under "never" or "always".
  const Case cases[] = {
      // Software GL turns compositing off unless the setting insists.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "", kNever},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "auto", kNever},
      {"LLVMPIPE", "Auto", kNever},
      {"softpipe", "", kNever},
      {"Software Rasterizer", "", kNever},
      {"swrast", "", kNever},
      {"Google SwiftShader", "", kNever},
      {"D3D12 (Microsoft Basic Render Driver)", "", kNever},
      {"vgem", "", kNever},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "always", kAlways},
      // A GPU keeps the engine's own choice unless the setting says.
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "", kEngineDefault},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", "auto", kEngineDefault},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", "", kEngineDefault},
      {"SVGA3D; build: RELEASE; LLVM;", "", kEngineDefault},
      {"virgl (Intel(R) Xe Graphics)", "", kEngineDefault},
      {"i915", "", kEngineDefault},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "never", kNever},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "ALWAYS", kAlways},
      // Nothing known about the renderer: the engine decides.
      {"", "", kEngineDefault},
  };
  for (const auto& c : cases) {
    auto setting = parse_acceleration_setting(c.setting);
    ASSERT_TRUE(setting.has_value()) << c.setting;
    EXPECT_EQ(choose_acceleration(*setting, c.renderer), c.policy) << c.renderer << " / " << c.setting;
  }
  // Only the empty text and the three words parse; near misses such as "on" or "nevermore" yield
  // an empty optional rather than a default.
  for (const char* bad : {"on", "off", "0", "nevermore"}) EXPECT_FALSE(parse_acceleration_setting(bad)) << bad;
}

// A machine's devices as a folder tree of the test's own.
class FakeMachine {
 public:
  FakeMachine() {
    // The process id and a per-process counter keep parallel test processes, and successive
    // machines in one process, out of each other's folders; remove_all clears a leftover from an
    // earlier run that had the same pid.
    root_ = fs::temp_directory_path() / ("gl-machine-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys");
  }
  ~FakeMachine() { fs::remove_all(root_); }
  // Lays out sysfs-style paths: a dev/dri/<node> file, and a sys/class/drm/<node>/device/driver
  // symlink pointing at sys/bus/pci/drivers/<driver>, so the driver is reached by following the
  // node's link.
  void render_node(const std::string& node, const std::string& driver) {
    fs::create_directories(root_ / "dev/dri");
    // Writing one byte is enough to make the device file exist.
    std::ofstream(root_ / "dev/dri" / node).put('\0');
    fs::create_directories(root_ / "sys/bus/pci/drivers" / driver);
    fs::create_directories(root_ / "sys/class/drm" / node / "device");
    fs::create_directory_symlink(root_ / "sys/bus/pci/drivers" / driver, root_ / "sys/class/drm" / node / "device/driver");
  }
  void device(const std::string& name) { std::ofstream(root_ / "dev" / name).put('\0'); }
  // The map is moved into the lambda, so the returned c_str pointers stay valid as long as the
  // GlMachine's env function lives; an unset name gives nullptr, as getenv does.
  GlMachine machine(std::map<std::string, std::string> env) const {
    GlMachine m;
    m.dev = root_ / "dev";
    m.sys = root_ / "sys";
    m.env = [env = std::move(env)](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    return m;
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(HardwareAcceleration, RendererToldFromDevicesAndEnvironment) {
  struct Node {
    const char* node;
    const char* driver;
  };
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    std::vector<const char*> devices;
    std::map<std::string, std::string> env;
    const char* renderer;
  };
  // With no device the answer is "llvmpipe". A GPU node wins over an earlier software node, while
  // a software node alone reports its own driver. LIBGL_ALWAYS_SOFTWARE "1" or "true" overrides
  // the GPU, with GALLIUM_DRIVER naming which software driver; "0" leaves the GPU in charge. The
  // nvidiactl and dxg device files each name their platform.
  const Case cases[] = {
      {"no GPU device at all", {}, {}, {}, "llvmpipe"},
      {"a GPU render node", {{"renderD128", "i915"}}, {}, {}, "i915"},
      {"software node first, GPU second", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, {}, {}, "amdgpu"},
      {"only a software node", {{"renderD128", "vkms"}}, {}, {}, "vkms"},
      {"Mesa asked for software", {{"renderD128", "i915"}}, {}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, "llvmpipe"},
      {"Mesa asked for softpipe", {}, {}, {{"LIBGL_ALWAYS_SOFTWARE", "true"}, {"GALLIUM_DRIVER", "softpipe"}},
       "softpipe"},
      {"Mesa's switch left off", {{"renderD128", "i915"}}, {}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, "i915"},
      {"the proprietary NVIDIA device", {}, {"nvidiactl"}, {}, "nvidia"},
      {"WSL's GPU", {}, {"dxg"}, {}, "d3d12"},
  };
  for (const auto& c : cases) {
    // A fresh machine per case keeps one case's nodes from leaking into the next; its destructor
    // removes the tree.
    FakeMachine fake;
    for (const auto& n : c.nodes) fake.render_node(n.node, n.driver);
    for (const char* d : c.devices) fake.device(d);
    EXPECT_EQ(gl_renderer(fake.machine(c.env)), c.renderer) << c.name;
  }
}

// The decision from the setting's text and the machine, and what the web
// engine then finds in its environment: only a page drawn without the GPU
// turns the engine's GPU buffer sharing off; a GPU keeps it. An unknown
// setting and a software renderer each leave one line for the log.
TEST(HardwareAcceleration, DecisionSetsTheEngineEnvironment) {
  using enum AccelerationPolicy;
  struct Case {
    const char* setting;
    bool gpu;
    AccelerationPolicy policy;
    bool buffer_sharing_off;
    std::vector<std::string> log_lines;
  };
  const std::string software = "[desktop] hardware acceleration off: GL renders in software (llvmpipe)";
  const std::string unknown = "[desktop] hardware acceleration setting \"nevermore\" is not auto, always or never: auto";
  // "nevermore" is logged as unknown and treated as auto. Without a GPU it then also gets the
  // software line, giving two log lines in that order.
  const Case cases[] = {
      {"", false, kNever, true, {software}},
      {"auto", true, kEngineDefault, false, {}},
      {"always", false, kAlways, false, {}},
      {"never", true, kNever, true, {}},
      {"nevermore", false, kNever, true, {unknown, software}},
      {"nevermore", true, kEngineDefault, false, {unknown}},
  };
  for (const auto& c : cases) {
    FakeMachine fake;
    if (c.gpu) fake.render_node("renderD128", "amdgpu");
    const AccelerationDecision decision = decide_acceleration(c.setting, fake.machine({}));
    EXPECT_EQ(decision.policy, c.policy) << c.setting << " gpu=" << c.gpu;
    EXPECT_EQ(decision.log_lines, c.log_lines) << c.setting << " gpu=" << c.gpu;
    const auto env = web_engine_environment(decision.policy);
    // Buffer sharing counts as off only when the environment holds exactly one pair,
    // WEBKIT_DISABLE_DMABUF_RENDERER=1.
    const bool off = env.size() == 1 && std::string(env[0].first) == "WEBKIT_DISABLE_DMABUF_RENDERER" &&
                     std::string(env[0].second) == "1";
    EXPECT_EQ(off, c.buffer_sharing_off) << c.setting << " gpu=" << c.gpu;
    // Otherwise the environment must be empty, so kAlways and kEngineDefault set no variables at
    // all.
    if (!c.buffer_sharing_off) {
      EXPECT_TRUE(env.empty()) << c.setting;
    }
  }
}

}  // namespace
}  // namespace tv::platform
