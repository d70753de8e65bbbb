# The web console's page, made into one header the program serves from memory:
# web/index.html, console.js and console.css as byte strings, and glyphs.js, the
# PC's own 8x16 glyphs (the VGA font Debian's console-data ships, with its
# Unicode table) as the page draws them. Editing them makes CMake write it again.
set(MORVATH_PC_FONT "/usr/share/consolefonts/default8x16.psf.gz" CACHE FILEPATH
    "The PC's 8x16 glyphs in CP437 order, a PSF font (gzipped or not): console-data's default8x16")
if(NOT EXISTS "${MORVATH_PC_FONT}")
  message(FATAL_ERROR "The web console draws the PC's own glyphs from ${MORVATH_PC_FONT}, which is not there: "
                      "install Debian's console-data (sudo DEBIAN_FRONTEND=noninteractive apt install console-data), "
                      "or name the font with -DMORVATH_PC_FONT=FILE")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVATH_PC_FONT})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
set(font_file ${CMAKE_BINARY_DIR}/generated/pc8x16.psf)
if(MORVATH_PC_FONT MATCHES "\\.gz$")
  execute_process(COMMAND gzip -dc ${MORVATH_PC_FONT} OUTPUT_FILE ${font_file} RESULT_VARIABLE unpacked)
  if(NOT unpacked EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${MORVATH_PC_FONT} with gzip")
  endif()
else()
  configure_file(${MORVATH_PC_FONT} ${font_file} COPYONLY)
endif()
file(READ ${font_file} font_hex HEX)
string(SUBSTRING "${font_hex}" 0 4 font_magic)
if(NOT font_magic STREQUAL "3604")
  message(FATAL_ERROR "${MORVATH_PC_FONT} is not a PSF (version 1) font")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/generated/glyphs.js
     "// The PC's 8x16 glyphs: a PSF font as hex (made by CMake from ${MORVATH_PC_FONT}).\n"
     "\"use strict\";\nconst PC_FONT = \"${font_hex}\";\n")
set(MORVATH_WEB_FILES
  kPageGlyphs ${CMAKE_BINARY_DIR}/generated/glyphs.js
  kPageHtml ${CMAKE_SOURCE_DIR}/web/index.html
  kPageJs ${CMAKE_SOURCE_DIR}/web/console.js
  kPageCss ${CMAKE_SOURCE_DIR}/web/console.css)
set(page "// Made by CMake from web/ (cmake/embed.cmake): the web console's page.\n#pragma once\n\nnamespace morvath::web {\n")
set(files ${MORVATH_WEB_FILES})
while(files)
  list(POP_FRONT files name file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND page "inline constexpr char ${name}[] = \"${escaped}\";\n")
endwhile()
string(APPEND page "\n}  // namespace morvath::web\n")
file(WRITE ${CMAKE_BINARY_DIR}/generated/host/web/web_page.h.new "${page}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/generated/host/web/web_page.h.new ${CMAKE_BINARY_DIR}/generated/host/web/web_page.h
     ONLY_IF_DIFFERENT)
file(REMOVE ${CMAKE_BINARY_DIR}/generated/host/web/web_page.h.new)
