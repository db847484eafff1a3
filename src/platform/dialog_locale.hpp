#pragma once
// The locale the confirmation dialog's program runs in. On Linux zenity (GTK) reads
// its arguments in the character set of the locale the environment names; when the C
// library lacks that locale, GTK falls back to C, cannot read the texts' accented
// letters and fails, so the user could never confirm. The dialog is then started in a
// UTF-8 locale that exists. Windows passes the texts as UTF-16: nothing to choose.
#include <optional>
#include <string>

namespace vornalt::platform {

struct DialogLocale {
    // The variable that decides, as the environment has it ("LANG=fr_BE.UTF-8"), or
    // empty when none of LC_ALL, LC_CTYPE and LANG is set.
    std::string setting;
    // Why the user's own locale cannot carry the texts ("is not installed", "is not
    // UTF-8 (ISO-8859-1)"), or empty when it can and the dialog runs in it.
    std::string shortfall;
    // The locale the dialog is given instead (as LC_ALL), or nothing: when the user's
    // own serves, or when no UTF-8 locale is installed either.
    std::optional<std::string> runs_in;
};

// Read afresh on each call, from the environment and the C library's locales (LOCPATH
// honoured, as the dialog's program will honour it).
DialogLocale dialog_locale();

}  // namespace vornalt::platform
