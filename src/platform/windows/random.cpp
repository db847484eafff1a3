// Random bytes from the system-preferred generator. RtlGenRandom (exported by
// advapi32 as SystemFunction036) is the fallback for systems where BCryptGenRandom
// fails without an algorithm handle.
#include <windows.h>
// windows.h must come first.
#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "platform/random.hpp"

namespace vornalt::platform {

namespace {

// Both calls take a 32-bit length; larger buffers go in pieces.
constexpr std::size_t MAX_CHUNK = 0x7fffffff;

bool fill_with_bcrypt(std::span<std::byte> buffer) {
    for (std::size_t done = 0; done < buffer.size();) {
        const std::size_t chunk = std::min(buffer.size() - done, MAX_CHUNK);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data() + done),
                            static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return false;
        done += chunk;
    }
    return true;
}

bool fill_with_rtl_gen_random(std::span<std::byte> buffer) {
    for (std::size_t done = 0; done < buffer.size();) {
        const std::size_t chunk = std::min(buffer.size() - done, MAX_CHUNK);
        if (!SystemFunction036(buffer.data() + done, static_cast<ULONG>(chunk))) return false;
        done += chunk;
    }
    return true;
}

}  // namespace

bool fill_random(std::span<std::byte> buffer) {
    return fill_with_bcrypt(buffer) || fill_with_rtl_gen_random(buffer);
}

}  // namespace vornalt::platform
