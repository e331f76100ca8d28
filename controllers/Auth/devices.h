#pragma once
// The devices and browsers that hold a session of the signed-in account:
// one page of them, the removal of one, and signing out every other device
// at once. Each is a plain row (plain_request.h) that identifies this
// computer with the device headers.
//
// The device list asks for "?page=%d&limit=%d" with values the caller has
// already clamped (clampDevicePage). Its reply is read over the preset page
// (an empty list, page 1, 50 a page): keys the reply leaves out keep those
// values, an `items` of null empties the list to null, and a refused reply
// answers the preset page itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controllers/Auth/plain_request.h"
#include "controllers/rows/row.h"
#include "internal/json/record.h"

namespace tv::auth {

struct UserDevice {
  std::int64_t ID = 0;
  std::string DevicePublicID;  // what the removal names
  std::string DeviceName;
  std::string DeviceType;
  std::string Browser;
  std::string OS;
  std::string Platform;
  std::string AppName;
  std::string AppVersion;
  std::string IPAddress;
  std::string LastIPAddress;
  std::string CountryCode;
  std::string CountryName;
  std::string RegionName;
  std::string CityName;
  std::string Timezone;
  std::string LocationSource;
  std::string LocationLabel;
  std::string UserAgent;
  bool Saved = false;
  bool Current = false;  // the device making this call
  bool Active = false;
  // Times, kept as the texts the service sends.
  std::string FirstSeenAt;
  std::string LastSeenAt;
  std::string TrustedAt;
  std::string ExpiresAt;
  std::string RevokedAt;
  std::string LastTFAAt;
  std::string LastLoginAt;
  std::string LocationUpdatedAt;
};

// One page of devices. Its zero value is the preset page.
struct DeviceListResponse {
  std::optional<std::vector<UserDevice>> Items = std::vector<UserDevice>{};  // null after an `items` of null
  std::int64_t Page = 1;
  std::int64_t PerPage = 50;
  std::int64_t Total = 0;
  std::int64_t TotalPages = 0;
  bool HasNext = false;
};

struct LogoutOtherDevicesResponse {
  std::int64_t RevokedDevices = 0;  // "revoked_devices"
};

// The page and limit the list asks for: a page below 1 is 1, a limit
// outside 1..50 is 50.
struct DevicePage {
  std::int64_t page;
  std::int64_t limit;
};
constexpr DevicePage clampDevicePage(std::int64_t page, std::int64_t limit) {
  return {page < 1 ? 1 : page, (limit < 1 || limit > 50) ? 50 : limit};
}

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::UserDevice> {
  using R = tv::auth::UserDevice;
  static constexpr auto fields = std::tuple{
      field("id", &R::ID),
      field("device_public_id", &R::DevicePublicID),
      field("device_name", &R::DeviceName),
      field("device_type", &R::DeviceType),
      field("browser", &R::Browser),
      field("os", &R::OS),
      field("platform", &R::Platform),
      field("app_name", &R::AppName),
      field("app_version", &R::AppVersion),
      field("ip_address", &R::IPAddress),
      field("last_ip_address", &R::LastIPAddress),
      field("country_code", &R::CountryCode),
      field("country_name", &R::CountryName),
      field("region_name", &R::RegionName),
      field("city_name", &R::CityName),
      field("timezone", &R::Timezone),
      field("location_source", &R::LocationSource),
      field("location_label", &R::LocationLabel),
      field("user_agent", &R::UserAgent),
      field("saved", &R::Saved),
      field("current", &R::Current),
      field("active", &R::Active),
      field("first_seen_at", &R::FirstSeenAt),
      field("last_seen_at", &R::LastSeenAt),
      field("trusted_at", &R::TrustedAt),
      field("expires_at", &R::ExpiresAt),
      field("revoked_at", &R::RevokedAt),
      field("last_tfa_at", &R::LastTFAAt),
      field("last_login_at", &R::LastLoginAt),
      field("location_updated_at", &R::LocationUpdatedAt),
  };
};
template <>
struct tv::json::record_traits<tv::auth::DeviceListResponse> {
  using R = tv::auth::DeviceListResponse;
  static constexpr auto fields = std::tuple{
      field("items", &R::Items),          field("page", &R::Page),
      field("per_page", &R::PerPage),     field("total", &R::Total),
      field("total_pages", &R::TotalPages), field("has_next", &R::HasNext),
  };
};
template <>
struct tv::json::record_traits<tv::auth::LogoutOtherDevicesResponse> {
  using R = tv::auth::LogoutOtherDevicesResponse;
  static constexpr auto fields = std::tuple{field("revoked_devices", &R::RevokedDevices)};
};

namespace tv::auth::devices {

using rows::Arg;
inline constexpr rows::ArgSpec kCount{rows::Kind::kInteger, rows::Place::kPath};

// Bound through App's GetAuthDevices, which clamps the two values first.
inline constexpr OperationRow GetAuthDevices = plainRow("GetAuthDevices", "GET", "%s/v1/auth/devices?page=%d&limit=%d", 200,
                                         {kCount, kCount}, kRecord<DeviceListResponse>,
                                         "get auth devices failed: status %d", nullptr, /*deviceHeaders=*/true);
inline constexpr OperationRow RemoveAuthDevice = plainRow("RemoveAuthDevice", "DELETE", "%s/v1/auth/devices/%s", 204,
                                           {Arg::kPathID}, kTrue, "remove auth device failed: status %d", nullptr,
                                           /*deviceHeaders=*/true);
inline constexpr OperationRow LogoutOtherAuthDevices = plainRow("LogoutOtherAuthDevices", "POST", "%s/v1/auth/devices/logout-others",
                                                 200, {}, kRecord<LogoutOtherDevicesResponse>,
                                                 "logout other auth devices failed: status %d", nullptr,
                                                 /*deviceHeaders=*/true);

// The rows bound as they are, as the App operation of the same name.
inline constexpr const rows::OperationRow* kDeviceOperations[] = {&RemoveAuthDevice, &LogoutOtherAuthDevices};

}  // namespace tv::auth::devices
