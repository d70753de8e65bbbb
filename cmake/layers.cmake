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
  if(sources AND NOT L_HOST)
    target_include_directories(${name} PRIVATE ${MORVATH_NO_HOST})
    target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/cmake/prelude.h)
  endif()
endfunction()
