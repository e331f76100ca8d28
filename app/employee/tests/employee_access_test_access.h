#pragma once
// Tests stand in for a running employee event stream: they install its
// cancel function and read the stream's state, under the area's lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "app/employee/employee_access.h"

namespace tv::app {

struct EmployeeAccessTestAccess {
  static void setCancel(EmployeeAccess& e, std::function<void()> cancel) {
    std::lock_guard lock(e.employeeEventsMu_);
    e.employeeEventsCancel_ = std::move(cancel);
  }
  static bool hasCancel(EmployeeAccess& e) {
    std::lock_guard lock(e.employeeEventsMu_);
    return static_cast<bool>(e.employeeEventsCancel_);
  }
  static std::uint64_t runID(EmployeeAccess& e) {
    std::lock_guard lock(e.employeeEventsMu_);
    return e.employeeEventsRunID_;
  }
};

}  // namespace tv::app
