# Targets of tools/bench.sh, made after the product's own. Included by
# bench/CMakeLists.txt, or by bench/hook.cmake in the benchmark's own builds.
set(PKGMEND_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT WIN32)
    # The logic on the simulated machine: DeleteDirectory against rm -rf, and
    # the memory of a full run.
    add_executable(pkgmend_bench ${PKGMEND_BENCH_DIR}/host_bench.cpp $<TARGET_OBJECTS:pkgmend_logic>)
    target_link_libraries(pkgmend_bench PRIVATE pkgmend_host)
    target_compile_options(pkgmend_bench PRIVATE ${PKGMEND_WARNINGS})
else()
    # Run inside Wine. wtime times whole programs from the Windows side.
    add_executable(bench_wtime ${PKGMEND_BENCH_DIR}/wtime.c)
    set_target_properties(bench_wtime PROPERTIES OUTPUT_NAME wtime)
    target_compile_options(bench_wtime PRIVATE -Wall -Wextra -Werror -O2)
    target_link_options(bench_wtime PRIVATE -static)

    # The product's DeleteDirectory alone, compiled and linked as pkgmend.exe is.
    add_executable(bench_deltree WIN32 ${PKGMEND_BENCH_DIR}/deltree_main.cpp
                   ${CMAKE_SOURCE_DIR}/actions/delete_directory.cpp ${CMAKE_SOURCE_DIR}/log/log.cpp
                   ${CMAKE_SOURCE_DIR}/platform/bounded_text.cpp ${CMAKE_SOURCE_DIR}/platform/environment.cpp)
    set_target_properties(bench_deltree PROPERTIES OUTPUT_NAME deltree)
    target_include_directories(bench_deltree PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(bench_deltree PRIVATE $<TARGET_PROPERTY:pkgmend,COMPILE_OPTIONS>)
    target_compile_definitions(bench_deltree PRIVATE $<TARGET_PROPERTY:pkgmend,COMPILE_DEFINITIONS>)
    target_link_options(bench_deltree PRIVATE $<TARGET_PROPERTY:pkgmend,LINK_OPTIONS>)
    target_link_libraries(bench_deltree PRIVATE kernel32)
endif()
