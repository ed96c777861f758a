# platform/win32_check.cpp holds every declaration of platform/win32.h to
# mingw-w64's headers. The names it checks are read from win32.h itself, so a
# new constant, type, struct or function is checked without being listed
# again; only a struct's fields are named by hand (the table in the check).
# Built with the product, never linked into it: a mismatch fails the build.
set(win32_header ${CMAKE_SOURCE_DIR}/platform/win32.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${win32_header})
file(STRINGS ${win32_header} win32_lines)

set(identifier "[A-Za-z_][A-Za-z_0-9]*")
set(constants)
set(types)
set(structs)
set(functions)
foreach(line IN LISTS win32_lines)
    # Object-like macros: the constants (WINAPI and our own switches aside).
    if(line MATCHES "^#define (${identifier})[ \t]")
        set(name ${CMAKE_MATCH_1})
        if(NOT name MATCHES "^(WINAPI|PKGMEND_)")
            list(APPEND constants ${name})
        endif()
    # "typedef ... NAME;"
    elseif(line MATCHES "^typedef [^;{(]*[ *](${identifier});$")
        list(APPEND types ${CMAKE_MATCH_1})
    # "} NAME, *LPNAME;" ends a struct's typedef.
    elseif(line MATCHES "^} (${identifier})(.*);$")
        list(APPEND structs ${CMAKE_MATCH_1})
        string(REGEX MATCHALL "[*]${identifier}" pointers "${CMAKE_MATCH_2}")
        foreach(pointer IN LISTS pointers)
            string(SUBSTRING ${pointer} 1 -1 pointer)
            list(APPEND types ${pointer})
        endforeach()
    endif()
    # A prototype starts at the line's start ("BOOL WINAPI Name("); its
    # calling convention is checked, not assumed.
    if(line MATCHES "^[A-Za-z_][A-Za-z_0-9 *]* [*]?(${identifier})\\(")
        list(APPEND functions ${CMAKE_MATCH_1})
    endif()
endforeach()
list(REMOVE_DUPLICATES constants)

set(declared "// Made by cmake/win32_check.cmake: the names platform/win32.h declares.\n#pragma once\n")
foreach(kind constants types structs functions)
    string(TOUPPER ${kind} list_name)
    string(APPEND declared "\n#define PKGMEND_WIN32_${list_name}(X)")
    foreach(name IN LISTS ${kind})
        string(APPEND declared " \\\n    X(${name})")
    endforeach()
    string(APPEND declared "\n")
endforeach()
# A struct's fields are checked when the header declares it.
foreach(name IN LISTS structs)
    string(APPEND declared "#define PKGMEND_WIN32_DECLARES_${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/win32_declared.h CONTENT "${declared}")

# Our macros leave the way for the system's (they share the names).
set(undefine "// Made by cmake/win32_check.cmake: every macro of platform/win32.h.\n")
foreach(name IN LISTS constants ITEMS WINAPI)
    string(APPEND undefine "#undef ${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/win32_undefine.h CONTENT "${undefine}")

add_library(win32_check OBJECT platform/win32_check.cpp)
target_include_directories(win32_check PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(win32_check PRIVATE ${PKGMEND_WARNINGS})
