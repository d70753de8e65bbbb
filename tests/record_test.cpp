// The caller's stream on record: the built door with --record writes one
// asciicast v2 file a session, which asciinema plays; a recording that cannot be
// written is said in the log and the session goes on. Each row has a time bound.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "serial_caller.h"
#include "support/tmux.h"
#include "support/web_console.h"

namespace morvath {
namespace {

using namespace caller;
namespace fs = std::filesystem;

struct RecordedDoor {
    std::string dir, records;
    RecordedDoor() {
        std::string tmpl = (fs::temp_directory_path() / "morvath-record-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        records = dir + "/records";
        writeFile(dir + "/MORVATH.CNF", ".\r\nTest BBS\r\n");
        // A frame and shades: CP437 bytes the recording must show as their glyphs.
        writeFile(dir + "/MORVATH.ANS", "\x1b[0;1;33m\xc9\xcd\xbb NEWS \xdb\xb2\xb1\xb0\r\n");
        writeFile(dir + "/MORVATH.ASC", "NEWS\r\n");
        writeFile(dir + "/MORVATH.TXT", "First line of news.\r\n");
        writeFile(dir + "/DOOR.SYS", dropFile("COM1:"));
    }
    ~RecordedDoor() { fs::remove_all(dir); }
    // One session with a caller on a socket; the door's exit status.
    int session(const std::string& recordDir) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int doorEnd = sv[0];
        RunningDoor door;
        startDoor(door, MORVATH_BINARY, dir, {},
                  [doorEnd] {
                      keepAs(doorEnd, 5);
                      setsid();
                  },
                  {"--line", "fd:5", "--record", recordDir, "--log", dir + "/morvath.log", "--no-syslog"});
        close(sv[0]);
        Conversation c;
        c.readFd = c.writeFd = sv[1];
        talk(door, c, 10000);
        int status = door.wait(5000);
        close(sv[1]);
        return status;
    }
    std::vector<fs::path> casts() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(records, ec))
            if (e.path().extension() == ".cast") found.push_back(e.path());
        return found;
    }
};

TEST(Record, TheCallersStreamIsAnAsciicastThatAsciinemaPlays) {
    RecordedDoor d;
    fs::create_directories(d.records);
    chmod(d.records.c_str(), 0750);  // the BBS user's, its group may read
    ASSERT_EQ(d.session(d.records), 0) << readFile(d.dir + "/stderr.txt");
    std::vector<fs::path> casts = d.casts();
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_NE(casts[0].filename().string().find("-node1-JOHN_SMITH.cast"), std::string::npos) << casts[0];
    std::string cast = readFile(casts[0].string());
    std::string header = cast.substr(0, cast.find('\n'));
    for (const char* field : {"\"version\": 2", "\"width\": 80", "\"height\": 25"})
        EXPECT_NE(header.find(field), std::string::npos) << header;
    EXPECT_NE(cast.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 NEWS \xe2\x96\x88\xe2\x96\x93\xe2\x96\x92\xe2\x96\x91"),
              std::string::npos)
        << "the bulletin's glyphs as UTF-8: " << cast;

    // asciinema plays it (its cat wants a terminal).
    std::string out = d.dir + "/played.txt";
    test::TmuxSession player(d.dir, "asciinema cat " + test::shellQuote(casts[0].string()) + " > " +
                                        test::shellQuote(out) + " 2>&1; echo played >> " + test::shellQuote(out));
    for (int i = 0; i < 200 && readFile(out).find("played") == std::string::npos; ++i) usleep(50000);
    std::string played = readFile(out);
    EXPECT_NE(played.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 NEWS \xe2\x96\x88\xe2\x96\x93"), std::string::npos)
        << played;
    EXPECT_NE(played.find("Returning to"), std::string::npos) << played;

    // The web console lists it and replays it through the door's own console; it
    // gives nothing outside the directory.
    std::string runtime = d.dir + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    test::WebConsole web(runtime, "--record " + test::shellQuote(d.records));
    ASSERT_FALSE(web.url.empty()) << readFile(web.out);
    auto get = [&](const std::string& path, std::string* body) {
        return web.status("GET " + path + " HTTP/1.1\r\n" + web.host() + "Authorization: Bearer " + web.token() +
                              "\r\nConnection: close\r\n\r\n",
                          body);
    };
    std::string body;
    std::string name = casts[0].filename().string();
    EXPECT_EQ(get("/recordings", &body), 200);
    EXPECT_NE(body.find("\"" + name + "\""), std::string::npos) << body;
    EXPECT_EQ(get("/replay?name=" + name, &body), 200);
    EXPECT_NE(body.find("Returning to "), std::string::npos) << "the last screen: " << body.substr(0, 2000);
    // Each screen that rested is a frame: a recording of two screens a second apart.
    writeFile(d.records + "/20261226-120000-node2-TWO_SCREENS.cast",
              "{\"version\": 2, \"width\": 80, \"height\": 25}\n[0.1, \"o\", \"\u001b[2J\u2554\u2550\u2557 first\"]\n"
              "[1.1, \"o\", \"\u001b[2Jsecond\"]\n");
    EXPECT_EQ(get("/replay?name=20261226-120000-node2-TWO_SCREENS.cast", &body), 200);
    size_t first = body.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 first");
    EXPECT_NE(first, std::string::npos) << body.substr(0, 3000);
    EXPECT_NE(body.find("second", first), std::string::npos) << body.substr(0, 3000);
    for (const char* outside : {"../morvath.log", "..%2Fmorvath.log", "%2Fetc%2Fpasswd", "missing.cast", ".cast"})
        EXPECT_EQ(get(std::string("/replay?name=") + outside, nullptr), 404) << outside;
}

// A record directory that is missing, not a directory, open to other users or
// another user's is said in the log; nothing is recorded and the session goes on.
TEST(Record, ARecordingThatCannotBeWrittenIsSaidAndTheSessionGoesOn) {
    struct Row {
        const char* name;
        std::function<bool(const std::string& records)> make;  // false: cannot be made here
        const char* said;
    } rows[] = {
        {"missing", [](const std::string&) { return true; }, "No such file or directory"},
        {"open to others",
         [](const std::string& r) { return mkdir(r.c_str(), 0700) == 0 && chmod(r.c_str(), 0755) == 0; },
         "is open to other users"},
        {"a link to a directory",
         [](const std::string& r) { return mkdir((r + ".real").c_str(), 0700) == 0 && symlink((r + ".real").c_str(), r.c_str()) == 0; },
         "is not a directory"},
        {"another user's",
         [](const std::string& r) {
             return geteuid() == 0 && mkdir(r.c_str(), 0700) == 0 && chown(r.c_str(), 65534, 65534) == 0;
         },
         "is not this user's own"},
    };
    for (const Row& r : rows) {
        RecordedDoor d;
        if (!r.make(d.records)) {
            std::printf("%s: skipped, needs root to make another user's directory\n", r.name);
            continue;
        }
        ASSERT_EQ(d.session(d.records), 0) << r.name << ": " << readFile(d.dir + "/stderr.txt");
        std::string log = readFile(d.dir + "/morvath.log");
        EXPECT_NE(log.find(std::string("recording: ")), std::string::npos) << r.name << ": " << log;
        EXPECT_NE(log.find(r.said), std::string::npos) << r.name << ": " << log;
        EXPECT_NE(log.find("the session goes on unrecorded"), std::string::npos) << r.name << ": " << log;
        EXPECT_NE(log.find("end, goodbye, status 0"), std::string::npos) << r.name << ": " << log;
        EXPECT_TRUE(d.casts().empty()) << r.name;
    }
}

}  // namespace
}  // namespace morvath
