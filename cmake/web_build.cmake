# What the browser build links and how its page is made; included by the top CMakeLists.txt when
# the compiler is emscripten (cmake/web.cmake, the `web` preset).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# C++ exceptions are caught (settings and record parsers report errors by throwing); Debian's
# frozen emscripten cache has the JavaScript-based variant of the runtime, not the wasm one.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fexceptions>)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1 -sSTACK_SIZE=1MB)

# Font and settings the game reads at start, packed into driftace.data at the paths it reads.
set(DRIFTACE_WEB_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)

# The client as a page: driftace.html, .js, .wasm and .data.
function(driftace_web_page target)
  set_target_properties(${target} PROPERTIES SUFFIX ".html")
  target_link_options(${target} PRIVATE
    -sENVIRONMENT=web -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sFETCH=1 -lidbfs.js
    "--preload-file=${DRIFTACE_WEB_FONT}@${DRIFTACE_WEB_FONT}"
    "--preload-file=${CMAKE_SOURCE_DIR}/config/driftace.toml@/driftace.toml")
  if(EXISTS "${CMAKE_SOURCE_DIR}/web/shell.html")
    target_link_options(${target} PRIVATE "--shell-file=${CMAKE_SOURCE_DIR}/web/shell.html")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/web/shell.html")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/config/driftace.toml")
endfunction()
