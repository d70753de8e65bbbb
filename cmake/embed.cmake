# The web console's page, made into one header the program serves from memory:
# web/index.html, console.js and console.css as byte strings. Editing them makes
# CMake write it again.
set(MORVATH_WEB_FILES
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
