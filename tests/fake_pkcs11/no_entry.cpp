// A loadable shared library that is not a PKCS#11 module: it has no C_GetFunctionList.
extern "C" __attribute__((visibility("default"))) int fake_pkcs11_no_entry_marker() {
    return 0;
}
