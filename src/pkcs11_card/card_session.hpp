#pragma once
// One open, read-only Cryptoki session on the card, closed when its owner goes.
#include <memory>

#include "card/bridge_error.hpp"
#include "pkcs11_card/middleware_context.hpp"

namespace vornalt {

class CardSession {
public:
    CardSession(std::shared_ptr<const MiddlewareContext> context, CK_SESSION_HANDLE handle)
        : context_(std::move(context)), handle_(handle) {}
    CardSession(CardSession&& other) noexcept
        : context_(std::move(other.context_)), handle_(other.handle_) {}
    CardSession& operator=(CardSession&&) = delete;
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;
    ~CardSession();

    const MiddlewareContext& context() const { return *context_; }
    CK_SESSION_HANDLE handle() const { return handle_; }

private:
    std::shared_ptr<const MiddlewareContext> context_;  // null once moved from
    CK_SESSION_HANDLE handle_;
};

// A session on the first slot with a card that accepts one. Fails with "session",
// "no-card" or "token-not-recognized".
Result<CardSession> open_session(const std::shared_ptr<const MiddlewareContext>& context);

}  // namespace vornalt
