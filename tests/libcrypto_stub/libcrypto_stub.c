/* The first function the bridge looks up, and nothing else. */
__attribute__((visibility("default"))) const char* OpenSSL_version(int type) {
    (void)type;
    return "stub";
}
