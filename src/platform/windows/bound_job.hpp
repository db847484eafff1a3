#pragma once
// A job object that ends its processes when its last handle closes.
#include <expected>
#include <string>

#include "platform/windows/owners.hpp"

namespace vornalt::platform {

// A new job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, its handle not inheritable: only
// this process holds it, so the processes put in it end when this process drops it
// or ends, however it ends. Fails with the system's error text.
std::expected<UniqueHandle, std::string> create_bound_job();

}  // namespace vornalt::platform
