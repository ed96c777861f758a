// WinMain, and on Windows the image's own entry point in place of the C
// run-time's start-up.
#include "app/run.h"

#include "app/options.h"
#include "platform/bounded_text.h"

// Room for the longest command line the platform allows.
static char g_tail[32768];

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // The tail is taken from the full command line by our own rule: the C
    // start-up's split differs for quotes inside the name and bytes above 127.
    // Never cut: the platform's command lines are shorter than the buffer.
    (void)TextCopy(g_tail, sizeof g_tail, CommandTail(GetCommandLineA()));
    return RunSequence(instance, g_tail, kProductPhases);
}

#if defined(_WIN32)
// The image is linked without the C run-time's start-up files (-nostartfiles):
// of all that start-up did, the program needs only what is done here.
// - The command line: WinMain reads it itself, above; nothing uses the C
//   run-time's argument vector, environment copy or file mode.
// - The module handle: the image's own base, the value the start-up passed.
// - The exit code: handed to ExitProcess. Nothing is registered to run at
//   exit and no C stdio stream is used (the log writes to the handles
//   itself), so there is nothing to flush or run first.
// - Static constructors: the program has none, and the link fails on one
//   (cmake/pkgmend.ld).
// - Floating point: the program does no floating-point arithmetic, so the
//   FPU's start state is left as the system sets it.
// - Stack probes: none; every frame is smaller than a page (CMakeLists.txt).
// The system calls the entry with a stack aligned to 4 bytes only; the
// attribute aligns it as the compiler expects of every function.
extern "C" char __ImageBase;

extern "C" __attribute__((noreturn, force_align_arg_pointer, used)) void WINAPI PkgmendEntry(void) {
    ExitProcess(static_cast<UINT>(
        WinMain(reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr, nullptr, 0)));
}
#endif
