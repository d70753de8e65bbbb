// A headless node for the sysop's-side tests: the sample BBS's door with its
// caller on a socket pair, and a runtime directory of the test's own.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "serial_caller.h"
#include "support/socket_caller.h"
#include "support/test_door.h"
#include "support/tmux.h"

namespace morvath {

using caller::RunningDoor;
using test::SocketCaller;

// A headless node: the sample BBS's door with its caller on a socket pair, and a
// runtime directory of the test's own for the control sockets.
struct Node {
    test::TempDir bbs;
    test::TempDir ownRuntime;
    RunningDoor door;
    std::unique_ptr<SocketCaller> caller;
    struct Runtime {
        std::string dir;
        const std::string& path() const { return dir; }
    } runtime;
    std::string sockets;  // the control socket directory

    // doorSeesRuntime false: the door starts without XDG_RUNTIME_DIR, as a BBS
    // that gives its doors an environment of its own may start it. sameSocketsAs:
    // another node whose control socket directory this one shares. sharedRuntime:
    // a directory of the test's as TMPDIR (and XDG_RUNTIME_DIR), left as it is.
    // files: door files of the test's own (a bulletin), over the sample's.
    explicit Node(const std::string& callerName = "JOHN SMITH", bool doorSeesRuntime = true,
                  const Node* sameSocketsAs = nullptr, const std::map<std::string, std::string>& files = {},
                  const std::string& sharedRuntime = "") {
        runtime.dir = sameSocketsAs ? sameSocketsAs->runtime.dir : sharedRuntime.empty() ? ownRuntime.path() : sharedRuntime;
        std::filesystem::copy(MORVATH_SOURCE_DIR "/examples/demo-bbs", bbs.path(),
                              std::filesystem::copy_options::recursive);
        std::string drop = caller::dropFile("COM1:");
        drop.replace(drop.find("JOHN SMITH"), 10, callerName);
        bbs.write("DOOR.SYS", drop);
        for (const auto& [name, text] : files) bbs.write(name, text);
        if (sharedRuntime.empty()) chmod(runtime.path().c_str(), 0700);
        sockets = runtime.path() + "/morvath";
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int doorEnd = sv[0];
        std::map<std::string, std::string> env{{"TMPDIR", runtime.path()}};
        if (doorSeesRuntime) env["XDG_RUNTIME_DIR"] = runtime.path();
        caller::startDoor(door, MORVATH_BINARY, bbs.path(), env,
                          [doorEnd, doorSeesRuntime] {
                              if (!doorSeesRuntime) unsetenv("XDG_RUNTIME_DIR");
                              if (doorEnd == 3)
                                  fcntl(3, F_SETFD, 0);
                              else
                                  caller::keepAs(doorEnd, 3);
                              setsid();
                          },
                          {"--line", "fd:3", "--console", "none", "--no-syslog"});
        close(doorEnd);
        caller = std::make_unique<SocketCaller>(sv[1], false);
    }

    // Both places the sysop's side looks are the test's own: other tests' doors
    // (run without XDG_RUNTIME_DIR) stay out of sight.
    std::string env() const {
        return "XDG_RUNTIME_DIR=" + test::shellQuote(runtime.path()) + " TMPDIR=" + test::shellQuote(runtime.path()) +
               " ";
    }
    // What a sysop's command prints, run with this node's runtime directory.
    std::string sysop(const std::string& args) const {
        return test::shellOutput(env() + test::shellQuote(MORVATH_BINARY) + " " + args + " 2>&1");
    }
    std::string attachCommand(const std::string& which = "") const {
        return env() + test::shellQuote(MORVATH_BINARY) + " --attach " + which + "; echo attach-ended; sleep 60";
    }
};

}  // namespace morvath
