#include "crypto/wipe.hpp"

#include <cstring>

namespace vornalt::crypto {

namespace {

// Called through a volatile pointer, memset cannot be proven to be memset, so the
// compiler must keep the call (the technique of OpenSSL's own OPENSSL_cleanse).
void* (*const volatile memset_that_stays)(void*, int, std::size_t) = std::memset;

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) memset_that_stays(data, 0, size);
}

}  // namespace vornalt::crypto
