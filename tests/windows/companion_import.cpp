// Linked into a second build of the fake module, so that loading it needs its
// companion DLL, as a middleware needs the libraries installed beside it.
extern "C" __declspec(dllimport) int fake_companion_answer();

namespace {
[[maybe_unused]] const int companion_answer = fake_companion_answer();
}  // namespace
