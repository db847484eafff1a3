#pragma once
#include <string>
#include <string_view>

#include "platform/user_language.hpp"
#include "recovery/recovery_request.hpp"

namespace vornalt {

struct ConfirmationTexts {
    std::string title;
    std::string body;
};

// The dialog's title and body for the request's operation, in the given language.
ConfirmationTexts confirmation_texts(const RecoveryRequest& request, const std::string& did_text,
                                     const std::string& pairing_code, platform::Language language);

// The label of the dialog's Cancel button, where the program labels it itself.
std::string_view cancel_label(platform::Language language);

}  // namespace vornalt
