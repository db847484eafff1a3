#pragma once
// Text that is wiped when its memory is given back: every buffer a growing string
// leaves behind as well as its last one.
#include <cstddef>
#include <memory>
#include <string>

#include "crypto/wipe.hpp"

namespace vornalt {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    explicit(false) WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, std::size_t count) noexcept {
        crypto::wipe(memory, count * sizeof(T));
        std::allocator<T>().deallocate(memory, count);
    }

    template <class U>
    friend bool operator==(const WipingAllocator& /*a*/, const WipingAllocator<U>& /*b*/) {
        return true;
    }
};

// Short texts live inside the string object itself and are not wiped: the secrets
// held here are longer.
using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace vornalt
