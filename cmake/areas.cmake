# kivo_area(name [DIR folder] [AREAS other areas...] [LIBS libraries...])
# Builds the sources directly inside src/<name>/ (or the given folder) into the static library
# area_<name>. An area links only the areas it uses, so a test of one area builds only what it needs.
set(KIVO_AREAS "" CACHE INTERNAL "")

function(kivo_area name)
  cmake_parse_arguments(A "" "DIR" "AREAS;LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR src/${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(area_${name} STATIC ${sources})
  target_include_directories(area_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${KIVO_GENERATED_DIR})
  foreach(area IN LISTS A_AREAS)
    target_link_libraries(area_${name} PUBLIC area_${area})
  endforeach()
  target_link_libraries(area_${name} PUBLIC ${A_LIBS})
  kivo_set_warnings(area_${name})
  if(name STREQUAL "platform_linux")
    kivo_use_pch(area_${name} GTK)
  else()
    kivo_use_pch(area_${name})
  endif()
  set(KIVO_AREAS ${KIVO_AREAS} area_${name} CACHE INTERNAL "")
endfunction()

# Every test program, for builds that need only them (preset "tsan").
add_custom_target(kivo_test_programs)

# kivo_test(name [AREAS areas...] [LIBS libraries...] [XVFB] [NETNS])
# Builds tests/<name>/*.cpp with the test support library into test_<name>, registered with CTest.
# A folder without sources yet adds nothing. XVFB runs the program on a virtual display; NETNS runs
# it in a network namespace of its own (tests/support/netns_run.sh gives its loopback the tunnel
# addresses), so its traffic to tunnel addresses never leaves it.
function(kivo_test name)
  cmake_parse_arguments(T "XVFB;NETNS" "" "AREAS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources OR (KIVO_TSAN AND name IN_LIST KIVO_TSAN_EXCLUDED_TESTS))
    return()
  endif()
  add_executable(test_${name} ${sources})
  add_dependencies(kivo_test_programs test_${name})
  foreach(area IN LISTS T_AREAS)
    target_link_libraries(test_${name} PRIVATE area_${area})
  endforeach()
  target_link_libraries(test_${name} PRIVATE kivo_test_support ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  kivo_set_warnings(test_${name})
  kivo_use_pch(test_${name} TESTS)
  set(command $<TARGET_FILE:test_${name}>)
  if(T_XVFB)
    # -noreset: by default the server resets once its last client leaves, and a test that opens
    # the display in that moment (the one before it having just closed its own) is refused.
    set(command xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ${command})
  endif()
  if(T_NETNS)
    set(command unshare --map-root-user --net sh ${CMAKE_SOURCE_DIR}/tests/support/netns_run.sh
      ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  # The slow programs start first under ctest --parallel (a run without timings of its own yet).
  if(T_XVFB)
    set_tests_properties(${name} PROPERTIES COST 100)
  elseif(T_NETNS)
    set_tests_properties(${name} PROPERTIES COST 50)
  endif()
endfunction()
