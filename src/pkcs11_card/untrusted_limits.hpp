#pragma once
// Bounds on what a middleware may report. Lengths and counts beyond these come
// from no card; a call reporting one is treated as failed rather than believed.
#include <cstddef>

namespace vornalt {

inline constexpr std::size_t MAX_VALUE_BYTES =
    std::size_t{16} * 1024 * 1024;  // attribute values, signatures
inline constexpr std::size_t MAX_SLOT_COUNT = 4096;
// An eID card holds a few dozen objects; a search that goes on past this is a
// middleware that never says it is done.
inline constexpr std::size_t MAX_FOUND_OBJECTS = 4096;

}  // namespace vornalt
