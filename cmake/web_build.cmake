# What the browser build links and how its page is made; included by the top CMakeLists.txt when
# the compiler is emscripten (cmake/web.cmake, the `web` preset).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# C++ exceptions are caught (settings and record parsers report errors by throwing); Debian's
# frozen emscripten cache has the JavaScript-based variant of the runtime, not the wasm one.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fexceptions>)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1 -sSTACK_SIZE=1MB)
# What the engine's browser backend calls, in the page and in the test programs alike: WebGL 2
# (GL ES 3.0), fetch, and the IndexedDB file system.
add_link_options(-sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sFETCH=1 -lidbfs.js)

# Fonts (DRIFTACE_FONT_FILES, cmake/web.cmake; from the chroot's Debian packages) and settings
# the game reads at start, packed into driftace.data at the paths it reads.
set(DRIFTACE_WEB_DATA "--preload-file=${CMAKE_SOURCE_DIR}/config/driftace.toml@/driftace.toml")
foreach(font IN LISTS DRIFTACE_FONT_FILES)
  list(APPEND DRIFTACE_WEB_DATA "--preload-file=${font}@${font}")
endforeach()

# The client as a page: driftace.html, .js, .wasm and .data. Beside it, built on demand, the
# same program with its function names kept (`<target>-named`, for scripts/web_size.sh).
function(driftace_web_page target)
  # The page is a few kB; Debian's emscripten does not find an HTML minifier (it would save little).
  set(options -sMINIFY_HTML=0 -sENVIRONMENT=web ${DRIFTACE_WEB_DATA})
  set(depends "${CMAKE_SOURCE_DIR}/config/driftace.toml")
  if(EXISTS "${CMAKE_SOURCE_DIR}/web/shell.html")
    list(APPEND options "--shell-file=${CMAKE_SOURCE_DIR}/web/shell.html")
    list(APPEND depends "${CMAKE_SOURCE_DIR}/web/shell.html")
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  add_executable(${target}-named EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(${target}-named PRIVATE ${libraries})
  target_link_options(${target}-named PRIVATE ${options} --profiling-funcs
    "-Wl,--Map=${CMAKE_CURRENT_BINARY_DIR}/${target}-named.map")
  set_target_properties(${target} ${target}-named PROPERTIES SUFFIX ".html" LINK_DEPENDS "${depends}")
  target_link_options(${target} PRIVATE ${options})
endfunction()
