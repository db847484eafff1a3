#pragma once
#include <string>

#include "card/card.hpp"
#include "main/request.hpp"
#include "main/response.hpp"
#include "recovery/confirm.hpp"

namespace vornalt {

// Routes one decoded request to the card or the recovery; never fails.
Response dispatch_request(const std::string& id, const std::string& type, const Request& request,
                          const Card& card, const ConfirmFn& confirm);

}  // namespace vornalt
