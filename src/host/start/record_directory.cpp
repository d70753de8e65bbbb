#include "host/start/record_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvath {

bool recordDirectoryFit(const std::string& dir, std::string* why) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        *why = "cannot use " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = dir + " is not this user's own (it holds callers' names)";
        return false;
    }
    if ((st.st_mode & 007) != 0) {
        *why = dir + " is open to other users (it holds callers' names: chmod o-rwx " + dir + ")";
        return false;
    }
    return true;
}

}  // namespace morvath
