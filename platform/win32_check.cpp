// Holds platform/win32.h to mingw-w64's own headers, at compile time: every
// constant's value, every type's size and signedness, every struct's size,
// alignment and field offsets, and every function's calling convention and
// parameters. Built by the Windows build, linked into nothing: a declaration
// that differs from the system's fails the build.
//
// The names come from win32.h itself (win32_declared.h, made by
// cmake/win32_check.cmake), so a new constant, type or function is checked
// without more work. A new struct's size is checked the same way; its fields
// go into the field table at the end.
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "win32_declared.h"

// Ours first, in a namespace, with C++ linkage so the system's functions of
// the same names stay apart.
#define PKGMEND_WIN32_LINKAGE "C++"
namespace ours {
#include "platform/win32.h"
}

// Each constant's value, taken while our macros stand. A handle constant is
// a cast to a pointer; read through integer types of the same names, it is a
// number that can be compared at compile time.
#define PKGMEND_VALUE(name) constexpr long long name##_ = (long long)(name);
namespace ours::values {
using HANDLE = intptr_t;
using HKEY = intptr_t;
PKGMEND_WIN32_CONSTANTS(PKGMEND_VALUE)
}  // namespace ours::values

#include "win32_undefine.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shlwapi.h>

namespace system_values {
using HANDLE = intptr_t;
using HKEY = intptr_t;
PKGMEND_WIN32_CONSTANTS(PKGMEND_VALUE)
}  // namespace system_values
#undef PKGMEND_VALUE

namespace {

// What a type amounts to across the call: an integer of a width and sign,
// or a pointer to one; a handle, a struct and void are all "something
// opaque" (structs are held to each other by their own checks). Our WCHAR is
// char16_t where the system's is wchar_t, and our LONG an int where the
// system's is a long: both the same 16 and 32 bits.
template <size_t Size, bool Signed>
struct Int {};
struct Opaque {};
template <class... T>
struct Stdcall {};

template <class T>
auto Canonical() {
    if constexpr (std::is_void_v<T> || std::is_class_v<T> || std::is_union_v<T>) {
        return std::type_identity<Opaque>{};
    } else if constexpr (std::is_enum_v<T>) {
        // Declared in C, where an enum is an int.
        return std::type_identity<Int<sizeof(T), true>>{};
    } else {
        static_assert(std::is_integral_v<T>, "a type this check cannot compare yet");
        return std::type_identity<Int<sizeof(T), std::is_signed_v<T>>>{};
    }
}
template <class T>
struct Canon {
    using type = typename decltype(Canonical<T>())::type;
};
template <class T>
struct Canon<const T> {
    using type = const typename Canon<T>::type;
};
template <class T>
struct Canon<T*> {
    using type = typename Canon<T>::type*;
};
// A pointer to a WINAPI function (FARPROC): its convention, result and parameters.
template <class R, class... A>
struct Canon<R(WINAPI*)(A...)> {
    using type = Stdcall<typename Canon<R>::type, typename Canon<A>::type...>;
};
template <class T, size_t N>
struct Canon<T[N]> {
    using type = typename Canon<T>::type[N];
};
template <class T>
using CanonOf = typename Canon<T>::type;

// A function pointer's calling convention, result and parameters.
template <class F>
struct Call {
    using type = F;  // not stdcall: never equal to the system's WINAPI calls
};
template <class R, class... A>
struct Call<R(WINAPI*)(A...)> {
    using type = Stdcall<CanonOf<R>, CanonOf<A>...>;
};
template <class F>
using CallOf = typename Call<F>::type;

// The comparison itself tells the differences that matter apart.
static_assert(!std::is_same_v<CanonOf<int>, CanonOf<unsigned>>);
static_assert(!std::is_same_v<CanonOf<int32_t>, CanonOf<int16_t>>);
static_assert(!std::is_same_v<CanonOf<const char*>, CanonOf<char*>>);
static_assert(!std::is_same_v<CallOf<int (*)(int)>, CallOf<int(WINAPI*)(int)>>);
static_assert(!std::is_same_v<CallOf<int(WINAPI*)(int)>, CallOf<int(WINAPI*)(int, int)>>);

#define PKGMEND_CHECK_CONSTANT(name) \
    static_assert(ours::values::name##_ == system_values::name##_, "value of " #name);
PKGMEND_WIN32_CONSTANTS(PKGMEND_CHECK_CONSTANT)

#define PKGMEND_CHECK_TYPE(name) \
    static_assert(std::is_same_v<CanonOf<ours::name>, CanonOf<::name>>, "type " #name);
PKGMEND_WIN32_TYPES(PKGMEND_CHECK_TYPE)

#define PKGMEND_CHECK_STRUCT(name)                                                      \
    static_assert(sizeof(ours::name) == sizeof(::name), "size of " #name);              \
    static_assert(alignof(ours::name) == alignof(::name), "alignment of " #name);
PKGMEND_WIN32_STRUCTS(PKGMEND_CHECK_STRUCT)

#define PKGMEND_CHECK_FUNCTION(name) \
    static_assert(std::is_same_v<CallOf<decltype(&ours::name)>, CallOf<decltype(&::name)>>, "prototype of " #name);
PKGMEND_WIN32_FUNCTIONS(PKGMEND_CHECK_FUNCTION)

// Each field's offset, size and type; a struct's fields, in order, under
// its name, which win32.h has once it declares the struct.
#define PKGMEND_CHECK_FIELD(type, field)                                                           \
    static_assert(offsetof(ours::type, field) == offsetof(::type, field), "offset of " #type "." #field); \
    static_assert(sizeof(ours::type::field) == sizeof(::type::field), "size of " #type "." #field);      \
    static_assert(std::is_same_v<CanonOf<decltype(ours::type::field)>, CanonOf<decltype(::type::field)>>, \
                  "type of " #type "." #field);
#define F(type, field) PKGMEND_CHECK_FIELD(type, field)

#ifdef PKGMEND_WIN32_DECLARES_SECURITY_ATTRIBUTES
F(SECURITY_ATTRIBUTES, nLength) F(SECURITY_ATTRIBUTES, lpSecurityDescriptor) F(SECURITY_ATTRIBUTES, bInheritHandle)
#endif
#ifdef PKGMEND_WIN32_DECLARES_FILETIME
F(FILETIME, dwLowDateTime) F(FILETIME, dwHighDateTime)
#endif
#ifdef PKGMEND_WIN32_DECLARES_WIN32_FIND_DATAW
F(WIN32_FIND_DATAW, dwFileAttributes) F(WIN32_FIND_DATAW, ftCreationTime) F(WIN32_FIND_DATAW, ftLastAccessTime)
F(WIN32_FIND_DATAW, ftLastWriteTime) F(WIN32_FIND_DATAW, nFileSizeHigh) F(WIN32_FIND_DATAW, nFileSizeLow)
F(WIN32_FIND_DATAW, dwReserved0) F(WIN32_FIND_DATAW, dwReserved1) F(WIN32_FIND_DATAW, cFileName)
F(WIN32_FIND_DATAW, cAlternateFileName)
#ifdef PKGMEND_WIN32_DECLARES_BY_HANDLE_FILE_INFORMATION
F(BY_HANDLE_FILE_INFORMATION, dwFileAttributes) F(BY_HANDLE_FILE_INFORMATION, ftCreationTime)
F(BY_HANDLE_FILE_INFORMATION, ftLastAccessTime) F(BY_HANDLE_FILE_INFORMATION, ftLastWriteTime)
F(BY_HANDLE_FILE_INFORMATION, dwVolumeSerialNumber) F(BY_HANDLE_FILE_INFORMATION, nFileSizeHigh)
F(BY_HANDLE_FILE_INFORMATION, nFileSizeLow) F(BY_HANDLE_FILE_INFORMATION, nNumberOfLinks)
F(BY_HANDLE_FILE_INFORMATION, nFileIndexHigh) F(BY_HANDLE_FILE_INFORMATION, nFileIndexLow)
#endif
#endif
#ifdef PKGMEND_WIN32_DECLARES_FILE_ID_BOTH_DIR_INFO
F(FILE_ID_BOTH_DIR_INFO, NextEntryOffset) F(FILE_ID_BOTH_DIR_INFO, FileIndex)
F(FILE_ID_BOTH_DIR_INFO, CreationTime) F(FILE_ID_BOTH_DIR_INFO, LastAccessTime)
F(FILE_ID_BOTH_DIR_INFO, LastWriteTime) F(FILE_ID_BOTH_DIR_INFO, ChangeTime) F(FILE_ID_BOTH_DIR_INFO, EndOfFile)
F(FILE_ID_BOTH_DIR_INFO, AllocationSize) F(FILE_ID_BOTH_DIR_INFO, FileAttributes)
F(FILE_ID_BOTH_DIR_INFO, FileNameLength) F(FILE_ID_BOTH_DIR_INFO, EaSize) F(FILE_ID_BOTH_DIR_INFO, ShortNameLength)
F(FILE_ID_BOTH_DIR_INFO, ShortName) F(FILE_ID_BOTH_DIR_INFO, FileId) F(FILE_ID_BOTH_DIR_INFO, FileName)
#endif
#ifdef PKGMEND_WIN32_DECLARES_STARTUPINFOW
F(STARTUPINFOW, cb) F(STARTUPINFOW, lpReserved) F(STARTUPINFOW, lpDesktop) F(STARTUPINFOW, lpTitle)
F(STARTUPINFOW, dwX) F(STARTUPINFOW, dwY) F(STARTUPINFOW, dwXSize) F(STARTUPINFOW, dwYSize)
F(STARTUPINFOW, dwXCountChars) F(STARTUPINFOW, dwYCountChars) F(STARTUPINFOW, dwFillAttribute)
F(STARTUPINFOW, dwFlags) F(STARTUPINFOW, wShowWindow) F(STARTUPINFOW, cbReserved2) F(STARTUPINFOW, lpReserved2)
F(STARTUPINFOW, hStdInput) F(STARTUPINFOW, hStdOutput) F(STARTUPINFOW, hStdError)
#endif
#ifdef PKGMEND_WIN32_DECLARES_PROCESS_INFORMATION
F(PROCESS_INFORMATION, hProcess) F(PROCESS_INFORMATION, hThread) F(PROCESS_INFORMATION, dwProcessId)
F(PROCESS_INFORMATION, dwThreadId)
#endif
// Declarations on their way into win32.h; checked as soon as they land.
#ifdef PKGMEND_WIN32_DECLARES_LARGE_INTEGER
F(LARGE_INTEGER, QuadPart)
#endif
#ifdef PKGMEND_WIN32_DECLARES_SYSTEMTIME
F(SYSTEMTIME, wYear) F(SYSTEMTIME, wMonth) F(SYSTEMTIME, wDayOfWeek) F(SYSTEMTIME, wDay) F(SYSTEMTIME, wHour)
F(SYSTEMTIME, wMinute) F(SYSTEMTIME, wSecond) F(SYSTEMTIME, wMilliseconds)
#endif
#ifdef PKGMEND_WIN32_DECLARES_IO_COUNTERS
F(IO_COUNTERS, ReadOperationCount) F(IO_COUNTERS, WriteOperationCount) F(IO_COUNTERS, OtherOperationCount)
F(IO_COUNTERS, ReadTransferCount) F(IO_COUNTERS, WriteTransferCount) F(IO_COUNTERS, OtherTransferCount)
#endif
#ifdef PKGMEND_WIN32_DECLARES_JOBOBJECT_BASIC_LIMIT_INFORMATION
F(JOBOBJECT_BASIC_LIMIT_INFORMATION, PerProcessUserTimeLimit) F(JOBOBJECT_BASIC_LIMIT_INFORMATION, PerJobUserTimeLimit)
F(JOBOBJECT_BASIC_LIMIT_INFORMATION, LimitFlags) F(JOBOBJECT_BASIC_LIMIT_INFORMATION, MinimumWorkingSetSize)
F(JOBOBJECT_BASIC_LIMIT_INFORMATION, MaximumWorkingSetSize) F(JOBOBJECT_BASIC_LIMIT_INFORMATION, ActiveProcessLimit)
F(JOBOBJECT_BASIC_LIMIT_INFORMATION, Affinity) F(JOBOBJECT_BASIC_LIMIT_INFORMATION, PriorityClass)
F(JOBOBJECT_BASIC_LIMIT_INFORMATION, SchedulingClass)
#endif
#ifdef PKGMEND_WIN32_DECLARES_JOBOBJECT_EXTENDED_LIMIT_INFORMATION
F(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, BasicLimitInformation) F(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, IoInfo)
F(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, ProcessMemoryLimit) F(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, JobMemoryLimit)
F(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, PeakProcessMemoryUsed)
F(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, PeakJobMemoryUsed)
#endif

#undef F

}  // namespace
