#pragma once
#include <string>

#include "card/card.hpp"
#include "main/request.hpp"
#include "main/response.hpp"
#include "recovery/confirm.hpp"

namespace vornalt {

// Serves one recovery request end to end; every failure is an error response.
Response run_recovery(const std::string& id, const Request& request, const Card& card,
                      const ConfirmFn& confirm);

}  // namespace vornalt
