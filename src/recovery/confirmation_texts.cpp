#include "recovery/confirmation_texts.hpp"

namespace vornalt {

namespace {

struct OperationWording {
    const char* title_word;
    const char* sentence_head;
    const char* sentence_tail;
};

// Indexed by op - 1; anything past 5 reads as a renewal.
constexpr OperationWording OPERATIONS[] = {
    {"Start recovery", "Start recovering Vornalt identity ", " to your new phone"},
    {"Complete recovery", "Complete the recovery of Vornalt identity ", " to your new phone"},
    {"Undo a recovery", "Take back Vornalt identity ", " with this phone"},
    {"Cancel a recovery", "Cancel the recovery of Vornalt identity ", " from this phone"},
    {"Renew recovery", "Renew the recovery of Vornalt identity ", " to your new phone"},
};

}  // namespace

ConfirmationTexts confirmation_texts(const RecoveryRequest& request, const std::string& did_text,
                                     const std::string& pairing_code) {
    const std::size_t index = request.op >= 1 && request.op <= 5 ? request.op - 1 : 4;
    const OperationWording& wording = OPERATIONS[index];
    ConfirmationTexts texts;
    texts.title = std::string("Vornalt: ") + wording.title_word;
    texts.body = wording.sentence_head + did_text + wording.sentence_tail +
                 ".\n\nPairing code: " + pairing_code +
                 "\n\nOnly continue if your phone shows exactly this code. Your eID card will sign "
                 "this, and then ask for your PIN.\n\nAsked by " +
                 request.origin;
    return texts;
}

}  // namespace vornalt
