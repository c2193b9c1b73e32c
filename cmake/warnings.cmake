# Warnings are errors everywhere in the project's own code.
set(KIVO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  -Werror)

# g++ 12 reports false positives at -O2/-O3 inside the standard library's own string and
# std::expected code (-Wrestrict on std::string appends, -Wmaybe-uninitialized on the storage of
# std::expected<std::optional<T>>). They are switched off only for that compiler's optimised builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KIVO_WARNINGS
    $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>
    $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()

function(kivo_set_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KIVO_WARNINGS}>)
endfunction()
