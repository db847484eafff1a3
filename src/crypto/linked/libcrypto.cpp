// libcrypto linked into the program: the table holds the functions' own addresses.
#include "crypto/libcrypto.hpp"

namespace vornalt::crypto {

namespace {

Libcrypto linked_functions() {
    Libcrypto functions;
#define VORNALT_LIBCRYPTO_ADDRESS(name) functions.name = &::name;
    VORNALT_LIBCRYPTO_FUNCTIONS(VORNALT_LIBCRYPTO_ADDRESS)
#undef VORNALT_LIBCRYPTO_ADDRESS
    return functions;
}

}  // namespace

std::expected<const Libcrypto*, std::string> libcrypto() {
    static const Libcrypto functions = linked_functions();
    return &functions;
}

std::string libcrypto_origin() {
    return "built into the program";
}

}  // namespace vornalt::crypto
