# tools/bench.sh configures its own build trees with
#   -DCMAKE_PROJECT_pkgmend_INCLUDE=<this file>
# so that the benchmark's targets are made at the end of the top-level
# CMakeLists.txt, after the product's, whether or not it adds bench/ itself.
set(PKGMEND_BENCH_TARGETS ${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
function(pkgmend_bench_add)
    if(NOT TARGET pkgmend_bench AND NOT TARGET bench_deltree)
        include(${PKGMEND_BENCH_TARGETS})
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pkgmend_bench_add)
