// deltree.exe [-log] FOLDER
// The product's own DeleteDirectory on one folder, in a GUI-subsystem program
// built and linked with the product's flags (its own entry point too), so the
// benchmark can time the removal alone without the msiexec run that comes
// before it in a removal phase. -log switches the trace log on (one line per
// entry) as -enable_logging does. Exit code: DeleteDirectory's status.
#include <string.h>

#include "actions/delete_directory.h"
#include "log/log.h"
#include "platform/bounded_text.h"

// The next blank-separated word of the command line, its double quotes
// dropped; the benchmark's folders have ASCII names.
static char* NextWord(char** cursor) {
    char* at = *cursor;
    while (*at == ' ' || *at == '\t') ++at;
    if (*at == 0) return nullptr;
    char* word = at;
    char* out = at;
    bool quoted = false;
    for (; *at != 0 && (quoted || (*at != ' ' && *at != '\t')); ++at) {
        if (*at == '"') {
            quoted = !quoted;
        } else {
            *out++ = *at;
        }
    }
    if (*at != 0) ++at;
    *out = 0;
    *cursor = at;
    return word;
}

extern "C" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char* cursor = GetCommandLineA();
    (void)NextWord(&cursor);  // the program
    char* word = NextWord(&cursor);
    if (word != nullptr && strcmp(word, "-log") == 0) {
        EnableLogging();
        word = NextWord(&cursor);
    }
    if (word == nullptr) return ERROR_INVALID_PARAMETER;
    WidePath folder;
    if (!folder.AppendAscii(word)) return ERROR_FILENAME_EXCED_RANGE;
    DWORD status = DeleteDirectory(folder.text);
    CloseLogFile();
    return static_cast<int>(status);
}

extern "C" __attribute__((noreturn, force_align_arg_pointer, used)) void WINAPI PkgmendEntry(void) {
    ExitProcess(static_cast<UINT>(WinMain(nullptr, nullptr, nullptr, 0)));
}
