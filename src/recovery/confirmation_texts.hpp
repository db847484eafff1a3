#pragma once
#include <string>

#include "recovery/recovery_request.hpp"

namespace vornalt {

struct ConfirmationTexts {
    std::string title;
    std::string body;
};

ConfirmationTexts confirmation_texts(const RecoveryRequest& request, const std::string& did_text,
                                     const std::string& pairing_code);

}  // namespace vornalt
