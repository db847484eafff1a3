#pragma once
// Wiping secrets from memory. It needs no library: a secret's owner wipes it when it
// dies, also when libcrypto could not be loaded.
#include <cstddef>

namespace vornalt::crypto {

// Overwrites size bytes at data with zeros, in a way the compiler cannot leave out
// as a store to memory that is never read again.
void wipe(void* data, std::size_t size) noexcept;

}  // namespace vornalt::crypto
