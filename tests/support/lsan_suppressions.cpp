// LeakSanitizer's suppressions for the test binary itself, from lsan_suppressions.txt
// (the child processes get the file through LSAN_OPTIONS). Unused without the sanitizer.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    // glibc 2.36's newlocale() leaks the LOCPATH search path it builds with argz.
    return "leak:__argz_add_sep\n";
}
