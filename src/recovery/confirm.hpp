#pragma once
// Asking the user to confirm a recovery step before the card is touched.
#include <functional>
#include <string>

#include "card/bridge_error.hpp"

namespace vornalt {

// true: the user confirmed. Called at most once per request.
using ConfirmFn = std::function<Result<bool>(const std::string& title, const std::string& body)>;

Result<bool> confirm_mock(const std::string& title, const std::string& body);
Result<bool> confirm_with_dialog(const std::string& title, const std::string& body);

// False when the text holds a character the dialog's script must never see.
bool dialog_text_is_safe(std::string_view text);

}  // namespace vornalt
