#pragma once
#include <string>

#include "card/card.hpp"
#include "recovery/confirm.hpp"
#include "recovery/recovery_request.hpp"
#include "recovery/seal.hpp"

namespace vornalt {

// What a completed recovery gives the phone: the challenge the card signed, and the
// card's signature with its evidence sealed to the phone's key.
struct RecoveryReply {
    std::string signedChallenge;  // 64 lowercase hex digits
    SealedReply sealed;
};

// Validates, asks the user, has the card sign the challenge the bridge built, and seals.
Result<RecoveryReply> run_recovery(const RecoveryFields& request, const Card& card,
                                   const ConfirmFn& confirm);

}  // namespace vornalt
