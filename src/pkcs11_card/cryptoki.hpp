#pragma once
// The one way into the Cryptoki types. On Windows p11-kit's header packs its
// structures on 1-byte boundaries itself, and CK_ULONG (unsigned long) is 32 bits
// wide there, which is the ABI the middleware is built with.
#include <p11-kit/pkcs11.h>
