# The pages: ui/ is built with esbuild into this build tree (ui/dist), and the built folder is
# packed with Brotli into a generated source of area_web. The packing refuses a folder that
# does not hold exactly the program's ten page assets.
find_program(KIVO_NODE node)
if(NOT KIVO_NODE)
  set(KIVO_NODE node)
endif()
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(KIVO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(KIVO_UI_DIST_DIR ${CMAKE_BINARY_DIR}/ui/dist)
set(kivo_ui_stamp ${CMAKE_BINARY_DIR}/ui/pages.stamp)

file(GLOB_RECURSE kivo_ui_inputs CONFIGURE_DEPENDS
  ${KIVO_UI_DIR}/src/* ${KIVO_UI_DIR}/styles/* ${KIVO_UI_DIR}/public/*)
list(APPEND kivo_ui_inputs
  ${KIVO_UI_DIR}/index.html ${KIVO_UI_DIR}/remote.html
  ${KIVO_UI_DIR}/build.mjs ${KIVO_UI_DIR}/package.json ${KIVO_UI_DIR}/package-lock.json)

add_custom_command(
  OUTPUT ${kivo_ui_stamp}
  COMMAND ${KIVO_NODE} ${KIVO_UI_DIR}/build.mjs --outdir ${KIVO_UI_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${kivo_ui_stamp}
  DEPENDS ${kivo_ui_inputs}
  WORKING_DIRECTORY ${KIVO_UI_DIR}
  COMMENT "Building the pages into ${KIVO_UI_DIST_DIR}"
  VERBATIM)
add_custom_target(kivo_ui DEPENDS ${kivo_ui_stamp})

add_executable(kivo_pack_assets ${CMAKE_SOURCE_DIR}/tools/pack_assets/pack_assets.cpp)
target_link_libraries(kivo_pack_assets PRIVATE PkgConfig::BROTLIENC)
kivo_set_warnings(kivo_pack_assets)

set(kivo_packed_pages ${KIVO_GENERATED_DIR}/kivo/web/packed_pages.cpp)
add_custom_command(
  OUTPUT ${kivo_packed_pages}
  COMMAND kivo_pack_assets ${KIVO_UI_DIST_DIR} ${kivo_packed_pages}
  DEPENDS kivo_pack_assets ${kivo_ui_stamp}
  COMMENT "Packing the pages into the program"
  VERBATIM)

# Compiles the packed pages into the given area.
function(kivo_embed_pages target)
  target_sources(${target} PRIVATE ${kivo_packed_pages})
endfunction()
