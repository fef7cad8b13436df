# The browser build's toolchain: Debian 13's emscripten in the chroot of scripts/web_toolchain.sh,
# and the libraries that script built from Debian's sources, found in DRIFTACE_WEB_LIBS (set by
# `web_toolchain.sh run`). Used by the `web` preset: `scripts/web_toolchain.sh run cmake --preset web`.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# The folder of this run wins over the one cached (scripts/web_build.sh configures afresh then).
if(DEFINED ENV{DRIFTACE_WEB_LIBS} AND NOT "$ENV{DRIFTACE_WEB_LIBS}" STREQUAL "")
  set(DRIFTACE_WEB_LIBS "$ENV{DRIFTACE_WEB_LIBS}")
endif()
if(NOT DRIFTACE_WEB_LIBS OR NOT EXISTS "${DRIFTACE_WEB_LIBS}/versions.txt")
  message(FATAL_ERROR "No web libraries in '${DRIFTACE_WEB_LIBS}': configure through scripts/web_toolchain.sh run")
endif()
set(DRIFTACE_WEB_LIBS "${DRIFTACE_WEB_LIBS}" CACHE PATH "The web build's libraries (scripts/web_toolchain.sh)" FORCE)

list(APPEND CMAKE_FIND_ROOT_PATH "${DRIFTACE_WEB_LIBS}")
list(APPEND CMAKE_PREFIX_PATH "${DRIFTACE_WEB_LIBS}")
set(ENV{PKG_CONFIG_LIBDIR} "${DRIFTACE_WEB_LIBS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# The emscripten cache of Debian's package is frozen: every system library comes prebuilt, and
# nothing is downloaded (emscripten's ports, -sUSE_SDL=2 and friends, are never used).

# The browser has no fontconfig: the GUI's fonts are files named here (the main font first),
# which the page's data file holds at these paths (cmake/web_build.cmake).
set(DRIFTACE_FONTCONFIG OFF CACHE BOOL "Find the GUI's fonts through fontconfig")
set(DRIFTACE_FONT_FILES "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" CACHE STRING
  "Font files of a build without fontconfig, ;-separated, main font first")
