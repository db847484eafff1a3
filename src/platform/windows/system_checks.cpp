#include "platform/system_checks.hpp"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/windows/dialog_program.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

constexpr const char* SERVICE_SUBJECT = "Smart Card service (SCardSvr)";

SystemCheck unusable(std::string finding, std::string remedy) {
    return {false, SERVICE_SUBJECT, std::move(finding), std::move(remedy)};
}

std::optional<DWORD> start_type(SC_HANDLE service) {
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return std::nullopt;
    auto buffer = std::make_unique<std::byte[]>(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
    if (!::QueryServiceConfigW(service, config, needed, &needed)) return std::nullopt;
    return config->dwStartType;
}

}  // namespace

SystemCheck check_smart_card_service() {
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return unusable("cannot be asked: " + system_error_text(::GetLastError()),
                        "open Services (services.msc) and check that \"Smart Card\" is running");
    }
    const ServiceHandle service(
        ::OpenServiceW(manager.get(), L"SCardSvr", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            return unusable(
                "not installed",
                "this Windows has no smart-card support; a full Windows 10 or 11 has it");
        }
        return unusable("cannot be asked: " + system_error_text(error),
                        "open Services (services.msc) and check that \"Smart Card\" is running");
    }
    SERVICE_STATUS status;
    if (!::QueryServiceStatus(service.get(), &status)) {
        return unusable("state unknown: " + system_error_text(::GetLastError()),
                        "open Services (services.msc) and check that \"Smart Card\" is running");
    }
    if (status.dwCurrentState == SERVICE_RUNNING) return {true, SERVICE_SUBJECT, "running", ""};
    if (start_type(service.get()) == SERVICE_DISABLED) {
        return unusable("disabled",
                        "open Services (services.msc), set \"Smart Card\" to Automatic or Manual "
                        "and start it");
    }
    // Windows starts it by itself when a reader is connected.
    return {true, SERVICE_SUBJECT, "stopped; Windows starts it when a card reader is connected",
            ""};
}

std::vector<SystemCheck> check_dialog_prerequisites() {
    SystemCheck program{false, "powershell.exe", "", ""};
    if (const auto found = dialog_program()) {
        program.met = true;
        program.finding = "found at " + to_utf8_lossy(*found);
    } else {
        program.finding = "not found in the system folder nor in PATH's folders";
        program.remedy = "Windows PowerShell is part of Windows; it belongs at " +
                         to_utf8_lossy(system_dialog_program_location());
    }
    return {program};
}

}  // namespace vornalt::platform
