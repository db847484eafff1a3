#include "platform/dialog_locale.hpp"

namespace vornalt::platform {

// The message box takes its texts as UTF-16 whatever the user's code page: there is
// no setting to report and nothing to change.
DialogLocale dialog_locale() {
    return {};
}

}  // namespace vornalt::platform
