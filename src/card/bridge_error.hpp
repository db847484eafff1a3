#pragma once
// The failure value every module returns instead of its result. The dispatcher
// turns it into an error response carrying the request's id.
#include <expected>
#include <string>
#include <string_view>

namespace vornalt {

struct BridgeError {
    std::string_view code;  // one of the constants in error_codes.hpp
    std::string message;

    friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

template <class T>
using Result = std::expected<T, BridgeError>;

inline std::unexpected<BridgeError> fail(std::string_view code, std::string message) {
    return std::unexpected(BridgeError{code, std::move(message)});
}

}  // namespace vornalt
