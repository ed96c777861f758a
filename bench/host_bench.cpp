// pkgmend_bench: the host-build half of tools/bench.sh. The logic runs against
// the simulated machine, so these figures show what the logic and the
// simulation cost, not what a real drive does (see docs/performance.md).
//
//   pkgmend_bench deltree FILES ROUNDS SCRATCH
//       DeleteDirectory on a simulated tree of FILES files against `rm -rf`
//       of the same tree made for real under SCRATCH, interleaved; prints
//       every round, the medians and the minima.
//   pkgmend_bench fullrun | idle
//       One full run (old version registered only through the InstallShield
//       entry, msiexec ends with 1605, the setup with 0), or nothing at all,
//       then the program's peak resident size, the peak of live heap bytes
//       and the stack depth the run reached.
//
// Output: one "key=value" per line.
#include <errno.h>
#include <malloc.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "actions/delete_directory.h"
#include "app/run.h"
#include "package/package.h"
#include "platform/host/machine.h"

extern char** environ;

// ---- live heap bytes, for the peak of what the run allocates --------------
// Counted only from the start of a full run on, so that the counting costs
// the timed deletions nothing; a block freed later than that was counted.
static bool g_countHeap = false;
static size_t g_heapLive = 0;
static size_t g_heapPeak = 0;

void* operator new(size_t size) {
    void* block = malloc(size ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    if (g_countHeap) {
        g_heapLive += malloc_usable_size(block);
        g_heapPeak = std::max(g_heapPeak, g_heapLive);
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    if (g_countHeap) g_heapLive -= std::min(g_heapLive, malloc_usable_size(block));
    free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }

// ---- stack depth: paint an area below the caller, see how much got used ---
static const size_t kPaintBytes = 1 << 20;
static const unsigned char kPaint = 0xA5;

__attribute__((noinline)) static uintptr_t PaintStack() {
    unsigned char area[kPaintBytes];
    memset(area, kPaint, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
    return reinterpret_cast<uintptr_t>(area);
}

// Bytes of the painted area overwritten since, counted from its far end.
__attribute__((noinline)) static size_t StackReached(uintptr_t low) {
    const volatile unsigned char* area = reinterpret_cast<const volatile unsigned char*>(low);
    size_t untouched = 0;
    while (untouched < kPaintBytes && area[untouched] == kPaint) ++untouched;
    return kPaintBytes - untouched;
}

// ---- the tree -----------------------------------------------------------
// 10 x 10 x 10 folders with FILES / 1000 files of 64 bytes in each leaf, so
// the depth and the fan-out are those of the tree made under Wine.
static const char kContent[] =
    "pkgmend benchmark file, 64 bytes of text to give it some size..\n";
static_assert(sizeof kContent - 1 == 64, "64 bytes a file");

template <typename Folder, typename File>
static void ForTree(int files, Folder folder, File file) {
    int perLeaf = std::max(1, files / 1000);
    char name[64];
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 10; ++c) {
                snprintf(name, sizeof name, "d%d/e%d/f%d", a, b, c);
                folder(std::string(name));
                for (int f = 0; f < perLeaf; ++f) {
                    snprintf(name, sizeof name, "d%d/e%d/f%d/file%d.dat", a, b, c, f);
                    file(std::string(name));
                }
            }
        }
    }
}

static std::string Windows(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

static double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static bool MakeRealTree(const std::string& root, int files) {
    bool ok = mkdir(root.c_str(), 0755) == 0;
    ForTree(
        files,
        [&](const std::string& folder) {
            // The leaf and the folders on the way to it.
            for (size_t at = folder.find('/');; at = folder.find('/', at + 1)) {
                std::string path = root + "/" + folder.substr(0, at);
                if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) ok = false;
                if (at == std::string::npos) break;
            }
        },
        [&](const std::string& file) {
            FILE* out = fopen((root + "/" + file).c_str(), "wb");
            ok = ok && out != nullptr && fwrite(kContent, 1, sizeof kContent - 1, out) == sizeof kContent - 1;
            if (out != nullptr) fclose(out);
        });
    return ok;
}

static int Deltree(int files, int rounds, const std::string& scratch) {
    const std::string simRoot = "C:\\Program Files (x86)\\InstallShield Installation Information\\" OLD_PRODUCT_CODE;
    const std::string realRoot = scratch + "/tree";
    std::vector<double> sim, real;
    for (int round = 0; round < rounds; ++round) {
        host::Reset();
        ForTree(
            files, [&](const std::string& folder) { host::AddDir(simRoot + "\\" + Windows(folder)); },
            [&](const std::string& file) { host::AddFile(simRoot + "\\" + Windows(file), kContent); });
        auto start = std::chrono::steady_clock::now();
        DWORD status = DeleteDirectory(host::Utf16(simRoot).c_str());
        sim.push_back(Since(start));
        if (status != 0 || host::Exists(simRoot)) {
            fprintf(stderr, "DeleteDirectory left the simulated tree (status %u)\n", status);
            return 1;
        }

        if (!MakeRealTree(realRoot, files)) {
            perror("making the real tree");
            return 1;
        }
        sync();
        const char* argv[] = {"rm", "-rf", realRoot.c_str(), nullptr};
        start = std::chrono::steady_clock::now();
        pid_t child = 0;
        int waited = -1;
        if (posix_spawnp(&child, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            waitpid(child, &waited, 0);
        }
        real.push_back(Since(start));
        struct stat st;
        if (waited != 0 || stat(realRoot.c_str(), &st) == 0) {
            fprintf(stderr, "rm -rf failed\n");
            return 1;
        }
        printf("round=%d sim_ms=%.3f rm_ms=%.3f\n", round, sim.back(), real.back());
    }
    printf("files=%d\nfolders=%d\n", files, 1110);  // 10 + 100 + 1000
    printf("sim_median_ms=%.3f\nrm_median_ms=%.3f\n", Median(sim), Median(real));
    printf("sim_min_ms=%.3f\nrm_min_ms=%.3f\n", *std::min_element(sim.begin(), sim.end()),
           *std::min_element(real.begin(), real.end()));
    return 0;
}

// VmHWM, the high-water mark of this program's own memory: getrusage's
// ru_maxrss also keeps the peak of the process image before exec, which for
// a program started from Python is Python's.
static long PeakResidentKb() {
    FILE* status = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr) {
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    if (status != nullptr) fclose(status);
    return kb;
}

static int FullRun(bool run) {
    host::Reset();
    host::SetString(kInstallShieldEntry, "DisplayVersion", "2.1.0.0");
    host::AddFile("C:\\Program Files (x86)\\InstallShield Installation Information\\" OLD_PRODUCT_CODE "\\setup.ilg",
                  "x");
    host::AddProgram("C:\\windows\\system32\\msiexec.exe", [](const std::string&) -> DWORD { return 1605; });
    host::AddProgram("C:\\Tools\\TALVERY-USB3-Host-Driver-21x-setup.exe", [](const std::string&) -> DWORD { return 0; });
    host::SetCommandLine("C:\\Tools\\pkgmend.exe");
    g_countHeap = true;

    uintptr_t painted = PaintStack();
    if (run) WinMain(nullptr, nullptr, nullptr, 0);
    size_t stack = StackReached(painted);
    g_countHeap = false;

    if (run && (host::StartedPrograms().size() != 2 || host::KeyExists(kInstallShieldEntry))) {
        fprintf(stderr, "the full run did not do what it should\n");
        return 1;
    }
    printf("maxrss_kb=%ld\n", PeakResidentKb());
    printf("heap_peak_bytes=%zu\n", g_heapPeak);
    printf("stack_bytes=%zu\n", stack);
    printf("programs_started=%zu\n", host::StartedPrograms().size());
    return 0;
}

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "deltree" && argc == 5) return Deltree(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (mode == "fullrun" && argc == 2) return FullRun(true);
    if (mode == "idle" && argc == 2) return FullRun(false);
    fprintf(stderr, "usage: pkgmend_bench deltree FILES ROUNDS SCRATCH | fullrun | idle\n");
    return 2;
}
