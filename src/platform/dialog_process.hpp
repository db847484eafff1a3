#pragma once
// Starts the confirmation dialog's process and waits for it without a time limit.
#include <expected>
#include <optional>
#include <string>

namespace vornalt::platform {

enum class DialogAnswer { confirmed, declined };

// Why no dialog can be shown on this desktop, or nothing when one can be tried.
// On Linux: neither DISPLAY nor WAYLAND_DISPLAY is set, so zenity could show
// nothing. Never anything on Windows.
std::optional<std::string> dialog_display_missing();

// The user's answer, or the reason no answer came: the dialog could not be started
// or waited for, there is no display, or the dialog program failed on its own. The
// texts reach the child through its environment (VN_TITLE, VN_BODY) and, on Linux,
// also through zenity's arguments (no shell is involved); zenity runs in a UTF-8 locale
// that exists (dialog_locale.hpp), so that it can read them. `cancel_label` names the
// Cancel button where the program must label it itself (zenity); Windows labels its
// buttons in the user's own language.
std::expected<DialogAnswer, std::string> run_confirmation_dialog(const std::string& title,
                                                                 const std::string& body,
                                                                 const std::string& cancel_label);

}  // namespace vornalt::platform
