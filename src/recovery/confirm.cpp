#include "recovery/confirm.hpp"

#include "card/error_codes.hpp"
#include "platform/dialog_process.hpp"
#include "platform/environment.hpp"
#include "platform/user_language.hpp"
#include "recovery/confirmation_texts.hpp"

namespace vornalt {

bool dialog_text_is_safe(std::string_view text) {
    // Characters that could change the meaning of the dialog's script.
    return text.find_first_of("\"$&'<>\\`{}") == std::string_view::npos;
}

Result<bool> confirm_mock(const std::string&, const std::string&) {
    return platform::get_env("VORNALT_BRIDGE_MOCK_CONFIRM") != "deny";
}

Result<bool> confirm_with_dialog(const std::string& title, const std::string& body) {
    if (!dialog_text_is_safe(title) || !dialog_text_is_safe(body)) {
        return fail(code::internal, "dialog text failed its safety check");
    }
    // The buttons speak the language of the texts, which was read from the same setting.
    const auto answer = platform::run_confirmation_dialog(
        title, body, std::string(cancel_label(platform::user_language().language)));
    if (!answer) {
        return fail(code::no_confirm_dialog, "could not show the confirmation: " + answer.error());
    }
    return *answer == platform::DialogAnswer::confirmed;
}

}  // namespace vornalt
