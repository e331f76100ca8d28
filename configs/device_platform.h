#pragma once
// The operating system and processor the program was built for, in the
// vocabulary the services and the update feed use ("linux", "amd64"). One
// build constant: the device identifier's digest, the User-Agent and the
// update platform key all read it.
#include <string_view>

namespace tv::configs {

inline constexpr std::string_view kDeviceOS = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kDeviceArch = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kDeviceArch = "arm64";
#else
#error "unsupported processor architecture: add its name here"
#endif

}  // namespace tv::configs
