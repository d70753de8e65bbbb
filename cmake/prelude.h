// Forced in first in every file of the PC and the door. It brings in the standard
// library those files may use (the host's own headers come along inside it, as the
// library needs them), then makes the host system's calls unusable, so that only
// src/host and src/app can reach Linux: a door file that calls one, or asks for a
// host header (no_host/ answers those), does not build. What a header declares and
// cannot be poisoned here (read, write, close, time ...: names the door uses for
// its own) the link check refuses (cmake/door-symbols.txt).
#pragma once
#define MORVATH_DOOR_PRELUDE 1
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#undef MORVATH_DOOR_PRELUDE

// Processes, directories, signals, sleeping and the clocks, descriptors and
// sockets, terminals, the environment, files by name: the host's, reached
// through the PC's ports, its Clock, its FileSystem and the settings record.
#pragma GCC poison chdir fchdir getcwd fork vfork execl execlp execle execv execvp execve execvpe
#pragma GCC poison system popen pclose waitpid wait3 wait4 kill killpg sigaction sigprocmask signal
#pragma GCC poison alarm sleep usleep nanosleep clock_nanosleep clock_gettime gettimeofday
#pragma GCC poison poll ppoll select pselect epoll_create1 epoll_wait epoll_ctl
#pragma GCC poison socket socketpair bind accept accept4 connect recv recvfrom recvmsg sendto sendmsg
#pragma GCC poison setsockopt getsockopt getpeername ioctl fcntl tcgetattr tcsetattr cfmakeraw
#pragma GCC poison isatty ttyname openpty forkpty dup dup2 dup3 pipe pipe2 unlink unlinkat rmdir mkdir
#pragma GCC poison lseek pread pwrite fstat lstat opendir readdir closedir openlog closelog
#pragma GCC poison getenv setenv unsetenv putenv secure_getenv getpid getppid getuid geteuid
#pragma GCC poison setsid setpgid tcsetpgrp mmap munmap prctl setrlimit getrlimit dlopen
#pragma GCC poison fopen freopen tmpfile filesystem
// The compiler's own ways to the same: builtins that are system calls, and
// instructions written by hand.
#pragma GCC poison __builtin_fork __builtin_execl __builtin_execle __builtin_execlp __builtin_execv
#pragma GCC poison __builtin_execve __builtin_execvp __builtin__exit __builtin__Exit
#pragma GCC poison asm __asm __asm__
