// Compiling this is the test: the bridge's Cryptoki types must have the layout
// that Windows PKCS#11 modules are built with (32-bit CK_ULONG, structures packed
// on 1-byte boundaries), or every structure passed to the middleware is misread.
#include <cstddef>

#include "pkcs11_card/cryptoki.hpp"

static_assert(sizeof(CK_ULONG) == 4);
static_assert(sizeof(CK_ATTRIBUTE) == 16 && offsetof(CK_ATTRIBUTE, pValue) == 4 &&
              offsetof(CK_ATTRIBUTE, ulValueLen) == 12);
static_assert(sizeof(CK_MECHANISM) == 16 && offsetof(CK_MECHANISM, pParameter) == 4);
static_assert(sizeof(CK_SLOT_INFO) == 64 + 32 + 4 + 2 + 2);
static_assert(sizeof(CK_TOKEN_INFO) == 32 + 32 + 16 + 16 + 4 + 10 * 4 + 2 + 2 + 16);
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 4 * 8 + 4 + 8);
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2);
