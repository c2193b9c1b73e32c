# Fuzzing builds (preset "fuzz"): clang with libFuzzer. Every library of the program is built
# with the fuzzer's coverage instrumentation (the fuzz targets themselves link libFuzzer's main,
# see fuzz/CMakeLists.txt) and with AddressSanitizer and UndefinedBehaviorSanitizer.
option(KIVO_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)

if(KIVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KIVO_FUZZ needs clang (the fuzz preset uses clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # g++ 12's standard library calls its own deprecated std::get_temporary_buffer from
  # std::stable_sort, which clang reports at every such sort; the g++ builds keep the warning.
  add_compile_options(-Wno-deprecated-declarations)
endif()
