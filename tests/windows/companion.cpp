// A DLL that a middleware installs beside itself and imports: found only in the
// middleware's own folder.
extern "C" __declspec(dllexport) int fake_companion_answer() {
    return 42;
}
