#pragma once
// The sections of the diagnosis report, one per thing the bridge depends on.
#include <optional>
#include <string>
#include <string_view>

#include "diagnose/diagnose_report.hpp"
#include "pkcs11_card/middleware_probe.hpp"

namespace vornalt {

// The bridge itself: version, where it runs from, the system, which pages may reach
// the card.
ReportSection bridge_section(std::string_view bridge_title,
                             const std::optional<std::string>& bridge_path,
                             std::optional<std::string_view> card_origins_domain);

// The middleware's candidates, loading, readers and card.
ReportSection middleware_section(const MiddlewareProbe& probe);

ReportSection smart_card_service_section();

ReportSection confirmation_dialog_section();

// Every supported browser's registration of the host.
ReportSection browsers_section(const std::optional<std::string>& bridge_path);

}  // namespace vornalt
