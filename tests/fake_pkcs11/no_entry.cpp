// A loadable shared library that is not a PKCS#11 module: it has no C_GetFunctionList.
#if defined(_WIN32)
#define NO_ENTRY_EXPORT __declspec(dllexport)
#else
#define NO_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NO_ENTRY_EXPORT int fake_pkcs11_no_entry_marker() {
    return 0;
}
