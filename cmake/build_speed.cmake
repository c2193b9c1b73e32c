# What keeps a build fast as the areas grow: a compiler cache and precompiled headers.
#
# ccache, when installed (KIVO_CCACHE), caches every compile in the user's cache (its own
# configuration decides where; by default under ~/.cache/ccache). Paths are hashed relative to
# the source folder and the working folder is left out, so another clone of the project in
# another folder, as a CI run makes, reuses what an earlier one compiled. Precompiled headers
# are the exception: each build folder compiles its own, since g++ refuses one another clone
# made, and the compiles that use one are cached by the checksum written beside it
# (cmake/compile_launcher.sh).
option(KIVO_CCACHE "Compile through ccache when it is installed" ON)
find_program(KIVO_CCACHE_PROGRAM ccache)
if(KIVO_CCACHE AND KIVO_CCACHE_PROGRAM)
  set(kivo_launcher ${CMAKE_COMMAND} -E env
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    CCACHE_PCH_EXTSUM=1
    CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
    bash ${CMAKE_SOURCE_DIR}/cmake/compile_launcher.sh ${KIVO_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${kivo_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kivo_launcher})
endif()

# Precompiled headers (KIVO_PCH): the standard library and nlohmann/json, which most sources
# include, are compiled once per build into kivo_pch and reused by every area and tool; the test
# programs and fuzz targets reuse kivo_test_pch, which adds GoogleTest; the Linux platform,
# where GTK and WebKit headers dominate, has one of its own with them. A compile whose flags do
# not match a reused header reads the headers as usual, so this changes speed only.
option(KIVO_PCH "Precompile the heavy library headers" ON)
set(KIVO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <thread> <utility> <variant> <vector> <nlohmann/json.hpp>)

# kivo_use_pch(target [TESTS] [GTK])
function(kivo_use_pch target)
  cmake_parse_arguments(P "TESTS;GTK" "" "" ${ARGN})
  if(NOT KIVO_PCH)
    return()
  endif()
  if(P_GTK)
    target_precompile_headers(${target} PRIVATE ${KIVO_PCH_HEADERS} <gtk/gtk.h> <webkit2/webkit2.h>)
    return()
  endif()
  set(pch kivo_pch)
  set(libraries nlohmann_json::nlohmann_json Threads::Threads)
  set(headers ${KIVO_PCH_HEADERS})
  set(options "")
  if(P_TESTS)
    # The test programs compile with GTK's -pthread (through the test support library).
    set(pch kivo_test_pch)
    list(APPEND libraries GTest::gtest GTest::gmock)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
    set(options -pthread)
  endif()
  if(NOT TARGET ${pch})
    add_library(${pch} STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(${pch} PRIVATE ${libraries})
    target_compile_options(${pch} PRIVATE ${options})
    kivo_set_warnings(${pch})
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()
