# The folders of src/ as targets, each seeing only its own headers and those of
# the targets it links. A folder's headers are found through a view of its own
# (a directory of links under the build tree), so a header of a folder that is
# not below reads as missing to the compiler.
#
# The PC and the door (everything outside src/host and src/app) also get the
# prelude (cmake/prelude.h) forced in first: it brings in the standard headers
# they may use and then poisons the host system's calls, while the headers in
# no_host/ refuse every host or POSIX header asked for after it.

set(MORVATH_VIEWS ${CMAKE_BINARY_DIR}/layers)
# The door libraries' link check runs as each is made, where Python is at hand
# (the test layers_held runs it too).
find_program(MORVATH_PYTHON NAMES python3)
if(NOT MORVATH_PYTHON)
  message(STATUS "python3 not found: the door libraries' symbols are checked by the tests only")
endif()
set(MORVATH_NO_HOST ${CMAKE_BINARY_DIR}/layers/no_host)

# The host's headers a door file may not ask for; the prelude's standard headers may.
set(MORVATH_HOST_HEADERS
  unistd.h fcntl.h poll.h termios.h termio.h dirent.h signal.h csignal pty.h utmp.h
  netdb.h syslog.h pthread.h spawn.h sched.h semaphore.h mqueue.h dlfcn.h pwd.h grp.h
  langinfo.h malloc.h curses.h ncurses.h ncursesw/curses.h
  sys/socket.h sys/stat.h sys/wait.h sys/un.h sys/ioctl.h sys/select.h sys/time.h sys/mman.h
  sys/resource.h sys/prctl.h sys/syscall.h syscall.h sys/epoll.h sys/signalfd.h sys/timerfd.h
  sys/eventfd.h sys/file.h sys/uio.h sys/types.h sys/inotify.h
  arpa/inet.h netinet/in.h netinet/tcp.h
  filesystem fstream iostream istream ostream thread mutex shared_mutex condition_variable
  future stop_token semaphore latch barrier random)
foreach(header ${MORVATH_HOST_HEADERS})
  file(WRITE ${MORVATH_NO_HOST}/${header}.new
"// Only src/host and src/app may reach the host system.
#ifdef MORVATH_DOOR_PRELUDE
#include_next <${header}>
#else
#error \"<${header}> is the host's: only src/host and src/app reach Linux\"
#endif
")
  file(COPY_FILE ${MORVATH_NO_HOST}/${header}.new ${MORVATH_NO_HOST}/${header} ONLY_IF_DIFFERENT)
  file(REMOVE ${MORVATH_NO_HOST}/${header}.new)
endforeach()

# A view holding the given paths of src/ (folders or files), linked where they stand.
function(morvath_view target)
  set(view ${MORVATH_VIEWS}/${target})
  foreach(path ${ARGN})
    get_filename_component(parent ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${view}/${path})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${path} ${view}/${path} SYMBOLIC)
    endif()
  endforeach()
  set(MORVATH_VIEW_DIR ${view} PARENT_SCOPE)
endfunction()

# morvath_layer(NAME FOLDER [HOST] [HEADERS path...] [LINKS target...])
# One folder's target: its sources, its view (the folder, or the listed headers),
# and the targets below it that it links.
function(morvath_layer name folder)
  cmake_parse_arguments(L "HOST" "" "HEADERS;LINKS" ${ARGN})
  if(L_HEADERS)
    morvath_view(${name} ${L_HEADERS})
  else()
    morvath_view(${name} ${folder})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${MORVATH_VIEW_DIR})
  target_link_libraries(${name} ${scope} ${L_LINKS})
  if(L_HOST)
    return()
  endif()
  # What a door target sees (its view's paths and those of the targets below it),
  # and the door libraries below it, for the checks of its build.
  if(L_HEADERS)
    set(seen ${L_HEADERS})
  else()
    set(seen ${folder})
  endif()
  set(below "")
  foreach(link ${L_LINKS})
    get_property(link_seen GLOBAL PROPERTY MORVATH_SEES_${link})
    get_property(link_below GLOBAL PROPERTY MORVATH_BELOW_${link})
    get_property(link_static GLOBAL PROPERTY MORVATH_STATIC_${link})
    list(APPEND seen ${link_seen})
    list(APPEND below ${link_below})
    if(link_static)
      list(APPEND below ${link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES seen)
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY MORVATH_SEES_${name} ${seen})
  set_property(GLOBAL PROPERTY MORVATH_BELOW_${name} ${below})
  if(NOT sources)
    return()
  endif()
  set_property(GLOBAL PROPERTY MORVATH_STATIC_${name} TRUE)
  target_include_directories(${name} PRIVATE ${MORVATH_NO_HOST})
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/cmake/prelude.h)
  # Each file's headers as the compiler read them, held to the layers as it is built.
  string(REPLACE ";" ":" seen_list "${seen}")
  file(WRITE ${MORVATH_VIEWS}/${name}.sees "${seen_list}\n")  # for the test that tries the checks
  set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER
    ${CMAKE_SOURCE_DIR}/scripts/door-compile.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${seen_list} --)
  # Its library's undefined symbols, as it is made: its own, those of the door's
  # libraries below it, or the runtime's on cmake/door-symbols.txt.
  # (The allowlist is GCC's runtime; the fuzzers' and the thread sanitizer's
  # instrumentation asks for runtimes of their own.)
  if(MORVATH_PYTHON AND CMAKE_NM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT MORVATH_FUZZ AND NOT MORVATH_TSAN)
    set(lower "")
    foreach(lib ${below})
      list(APPEND lower $<TARGET_FILE:${lib}>)
    endforeach()
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${MORVATH_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-door-symbols.py ${CMAKE_NM}
              ${CMAKE_SOURCE_DIR}/cmake/door-symbols.txt ${lower} -- $<TARGET_FILE:${name}>
      COMMENT "Holding ${name}'s symbols to the door's" VERBATIM)
  endif()
endfunction()
