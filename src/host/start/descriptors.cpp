/*
 * Tells what an open descriptor is, whether two of them lead to the same thing, and how the
 * process stands to its controlling terminal. The checks keep no state, and a failed system call
 * gives Closed or false.
 */
#include "host/start/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace morvath {

DescriptorKind descriptorKind(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return DescriptorKind::Closed;
    if (S_ISSOCK(st.st_mode)) return DescriptorKind::Socket;
    if (S_ISFIFO(st.st_mode)) return DescriptorKind::Pipe;
    if (isatty(fd)) return DescriptorKind::Tty;
    return DescriptorKind::Other;
}

bool sameOpenObject(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    // Two device nodes can name one device, so character devices are compared by device number,
    // not by inode.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An open /dev/tty has a device number of its own; the session a terminal
// controls tells instead.
bool isControllingTerminal(int fd) {
    if (!isatty(fd)) return false;
    pid_t sid = tcgetsid(fd);
    return sid != -1 && sid == getsid(0);
}

bool controllingTerminalOpens() {
    // Fails when the process has no controlling terminal.
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty < 0) return false;
    ::close(tty);
    return true;
}

}  // namespace morvath
