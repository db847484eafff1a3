#include "platform/windows/bound_job.hpp"

#include <windows.h>

#include "platform/windows/system_error.hpp"

namespace vornalt::platform {

std::expected<UniqueHandle, std::string> create_bound_job() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return std::unexpected(system_error_text(::GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits))) {
        return std::unexpected(system_error_text(::GetLastError()));
    }
    return job;
}

}  // namespace vornalt::platform
