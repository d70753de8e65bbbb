// The sysop's web console run as a sysop would, against headless nodes: in
// headless Chromium, as a page of its own socket, and attacked as a local user
// would attack it (pages of other ports of this host, clients without the token
// that are slow or never read, odd files in the record directory).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_node.h"
#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "pc/bios/text_screen.h"
#include "support/web_console.h"

namespace morvath {
namespace {

using test::ConsolePage;
using test::WebConsole;

std::string socketIn(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".sock") return e.path().string();
    return {};
}

std::string browser(const std::string& args) {
    return test::shellOutput("timeout 90 node " + test::shellQuote(MORVATH_BROWSER_SCRIPT) + " " + args + " 2>&1");
}

long statusKiB(int pid, const char* field) {
    std::string status = caller::readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field));
}

// The session id the console gave the first session a page is told of.
std::string sessionId(ConsolePage& page) {
    std::string m = page.waitFor("\"type\":\"session\"");
    size_t at = m.find("\"id\":\"");
    return at == std::string::npos ? "" : m.substr(at + 6, m.find('"', at + 6) - at - 6);
}

// A sysop in headless Chromium: the caller's name on a screen, the screen
// opened, F10 and typing (as fast as the browser takes it) reach the caller in
// order. The page holds no secret; what it asks with the token, and its socket,
// are refused to another page and by another name of the host.
TEST(WebConsole, ABrowserWatchesTheSessionAndTakesItsKeys) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    EXPECT_EQ(web.url.rfind("http://127.0.0.1:", 0), 0u) << web.url;
    EXPECT_EQ(web.url.find("?"), std::string::npos) << "the token only after '#', which no request carries";

    EXPECT_EQ(web.status("GET / HTTP/1.1\r\n" + web.host() + "\r\n"), 200) << "the page holds no secret";
    EXPECT_EQ(web.status("GET /recordings HTTP/1.1\r\n" + web.host() + "\r\n"), 401);
    EXPECT_EQ(web.status("GET / HTTP/1.1\r\nHost: rebound.example:" + std::to_string(web.port) + "\r\n\r\n"), 403)
        << "a name that now resolves here (DNS rebinding)";
    EXPECT_EQ(web.status("GET / HTTP/1.1\r\n" + web.host() + "Sec-Fetch-Site: same-site\r\n\r\n"), 403)
        << "a page of another port of this host";
    EXPECT_EQ(web.status("GET /recordings HTTP/1.1\r\n" + web.host() + "Authorization: Bearer " + web.token() +
                         "\r\nOrigin: http://127.0.0.1:1\r\n\r\n"),
              403)
        << "another page, even with the token";
    ConsolePage other(web.port, web.token(), 0, "http://127.0.0.1:1");
    EXPECT_FALSE(other.upgraded()) << "another page's socket";
    ConsolePage guessing(web.port, "0123");
    ASSERT_TRUE(guessing.upgraded());
    EXPECT_EQ(guessing.waitFor("\"type\""), "");
    EXPECT_TRUE(guessing.closed()) << "a wrong token closes the socket, and nothing was told";

    std::string picture = n.runtime.path() + "/page.png";
    std::string steps = browser("chat " + test::shellQuote(web.url) + " 'ZELDA QUIMBY' hello42abcdefgh " +
                                test::shellQuote(picture));
    EXPECT_NE(steps.find("done"), std::string::npos) << steps;
    size_t greeting = n.caller->waitFor("Hi, This is JIM ADAMS");
    ASSERT_NE(greeting, std::string::npos) << steps << n.caller->received();
    EXPECT_NE(n.caller->screenText().find("hello42abcdefgh"), std::string::npos) << n.caller->screenText();
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// The PC's glyphs as the page draws them: the font the page embeds, 256 glyphs of
// 16 rows, and its Unicode table.
struct PcFont {
    std::string bytes = caller::readFile(MORVATH_PC_FONT_FILE);
    bool bit(uint8_t glyph, int y, int x) const {
        return (uint8_t(bytes[4 + size_t(glyph) * 16 + size_t(y)]) & (0x80 >> x)) != 0;
    }
    // The glyph the table gives a code point, or -1.
    int glyphOf(char32_t cp) const {
        size_t at = 4 + 256 * 16;
        for (int g = 0; g < 256 && at + 1 < bytes.size(); ++g) {
            bool sequence = false;
            for (;;) {
                unsigned u = uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
                at += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) sequence = true;
                else if (!sequence && u == cp) return g;
            }
        }
        return -1;
    }
};

// Every byte the door shows finds, through the page's font and its table, the
// PC's own glyph for that byte; the blocks and shades are as the PC draws them.
TEST(WebConsole, ThePagesGlyphsAreThePcsOwn) {
    PcFont font;
    ASSERT_GE(font.bytes.size(), 4u + 4096u) << MORVATH_PC_FONT_FILE;
    for (int b = 0; b < 256; ++b) {
        int g = font.glyphOf(cp437ToUnicode(uint8_t(b)));
        ASSERT_GE(g, 0) << std::hex << b << ": no glyph for U+" << unsigned(cp437ToUnicode(uint8_t(b)));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(font.bit(uint8_t(g), y, x), font.bit(uint8_t(b), y, x)) << std::hex << b << " drawn as " << g;
    }
    auto rows = [&](uint8_t g, uint8_t mask) {  // the rows of glyph g that are mask
        std::string out;
        for (int y = 0; y < 16; ++y) out += uint8_t(font.bytes[4 + g * 16 + size_t(y)]) == mask ? '#' : '.';
        return out;
    };
    EXPECT_EQ(rows(0xDB, 0xFF), "################") << "the full block fills its cell";
    EXPECT_EQ(rows(0xDD, 0xF0), "################") << "the left half";
    EXPECT_EQ(rows(0xDE, 0x0F), "################") << "the right half";
    EXPECT_EQ(rows(0xDF, 0xFF) + rows(0xDC, 0xFF), "#######................#########")
        << "the upper and lower halves share the cell between them, as the PC's do";
    for (uint8_t line : {0xB3, 0xBA, 0xC5, 0xCE})  // vertical lines reach both edges: they join row to row
        EXPECT_TRUE(uint8_t(font.bytes[4 + line * 16]) != 0 && uint8_t(font.bytes[4 + line * 16 + 15]) != 0) << int(line);
    for (uint8_t line : {0xC4, 0xCD, 0xC5, 0xCE}) {  // horizontal ones both sides: cell to cell
        bool left = false, right = false;
        for (int y = 0; y < 16; ++y) {
            left |= font.bit(line, y, 0);
            right |= font.bit(line, y, 7);
        }
        EXPECT_TRUE(left && right) << int(line);
    }
}

// The door's own screen, as a watcher of its control socket gets it.
bool doorScreenAt(const std::string& path, TextScreen* screen) {
    int fd = connectControl(path);
    std::string answer, in;
    bool ok = fd >= 0 && sendAll(fd, "watch\n") && readLine(fd, &answer, &in, 5000) && answer == "view";
    for (int i = 0; ok && in.size() < control::kScreenBytes && i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        char buf[8192];
        ssize_t k = poll(&p, 1, 100) > 0 ? read(fd, buf, sizeof buf) : 0;
        if (k > 0) in.append(buf, size_t(k));
    }
    if (fd >= 0) close(fd);
    takeMessages(in, *screen, nullptr);
    return ok;
}

// The JSON string after "key": in a flat object (numbers and strings), or "".
std::string jsonField(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    at += key.size() + 3;
    size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

// What the page shows, from the screenshot's pixels, is the door's screen: every
// glyph pixel of every cell in its colour, at a desk's size, a tablet's and a
// phone's; ten rows of blue full blocks are blue in every pixel row (no seam
// between rows); the screen takes the largest box the window allows and the page
// never scrolls sideways; the sysop's keys are buttons a finger can press.
TEST(WebConsole, ThePageShowsEveryCellAsTheDoorsScreenHoldsIt) {
    std::string bulletin = "\x1b[2J\x1b[0;34m";
    for (int i = 0; i < 10 * 80; ++i) bulletin += '\xdb';
    bulletin += "\x1b[1;36;44mQZQZ\x1b[0;31;40mRRRR\x1b[1;33;45mYYYY\x1b[0m gjpqy \x1b[5;1;32mBLINK\x1b[0m\r\n";
    int shown = 0;
    for (int b = 0; b < 256; ++b) {  // every glyph the door can show (not the bytes its console acts on)
        if (b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 26 || b == 27) continue;
        bulletin += char(b);
        if (++shown % 64 == 0) bulletin += "\r\n";
    }
    bulletin += "\r\n\xc9\xcd\xcb\xcd\xbb\r\n\xcc\xcd\xce\xcd\xb9\r\n\xc8\xcd\xca\xcd\xbc\r\n";
    Node n("J\x9aRGEN", true, nullptr, {{"MORVATH.ANS", bulletin}});
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::string out = n.runtime.path() + "/pixels.json";
    std::string path = socketIn(n.sockets);
    PcFont font;
    for (const char* size : {"1280x800", "820x1180", "390x844"}) {
        std::string seen, mismatch;
        for (int attempt = 0; attempt < 3; ++attempt) {  // a clock of the status rows may turn between the two
            std::string steps = browser("pixels " + test::shellQuote(web.url) + " 'J\xc3\x9cRGEN' " +
                                        test::shellQuote(out) + " " + size);
            ASSERT_NE(steps.find("done"), std::string::npos) << size << ": " << steps;
            TextScreen screen;
            ASSERT_TRUE(doorScreenAt(path, &screen));
            seen = caller::readFile(out);
            mismatch.clear();
            size_t at = seen.find("\"cells\":[[");
            ASSERT_NE(at, std::string::npos) << seen.substr(0, 300);
            at += 9;
            int wrong = 0;
            for (int r = 0; r < TextScreen::kRows; ++r)
                for (int c = 0; c < TextScreen::kCols; ++c) {
                    at = seen.find('"', at) + 1;
                    std::string got = seen.substr(at, 128);
                    at += 129;
                    const Cell& cell = screen.at(r, c);
                    const char* digits = "0123456789abcdef";
                    char fg = digits[cell.attr & 15], bg = digits[(cell.attr >> 4) & 7];
                    bool underCursor = screen.cursorVisible() && r == screen.row() && c == screen.col();
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 8; ++x) {
                            char g = got[size_t(y * 8 + x)];
                            bool on = font.bit(cell.ch, y, x);
                            bool ok = g == (on ? fg : bg) || (on && (cell.attr & 128) && g == bg) ||
                                      (underCursor && y >= 14);
                            if (!ok && wrong++ < 5)
                                mismatch += "row " + std::to_string(r) + " col " + std::to_string(c) + " (byte " +
                                            std::to_string(cell.ch) + ") pixel " + std::to_string(x) + "," +
                                            std::to_string(y) + ": " + g + " for " + (on ? fg : bg) + "\n";
                        }
                }
            if (wrong) mismatch += std::to_string(wrong) + " pixels differ at " + size;
            if (mismatch.empty()) break;
        }
        EXPECT_EQ(mismatch, "") << size << ": " << seen.substr(0, seen.find("\"cells\""));
        size_t colours = seen.find("\"rowColours\":[");
        ASSERT_NE(colours, std::string::npos);
        colours += 14;
        for (int r = 0; r < 10; ++r) {
            size_t open = seen.find('"', colours) + 1, close = seen.find('"', open);
            EXPECT_EQ(seen.substr(open, close - open), "1")
                << size << ": row " << r << " of blue blocks has other colours in its pixels";
            colours = close + 1;
        }
        // The screen's size against its window.
        double width = std::atof(jsonField(seen, "width").c_str()), height = std::atof(jsonField(seen, "height").c_str());
        std::string window = seen.substr(seen.find("\"window\":"));
        double ww = std::atof(jsonField(window, "width").c_str()), wh = std::atof(jsonField(window, "height").c_str());
        EXPECT_NEAR(width / height, 640.0 / 400.0, 0.01) << size << ": the PC's shape";
        if (std::string(size) == "390x844")
            EXPECT_GE(width, 0.85 * ww) << size;
        else
            EXPECT_TRUE(width >= 0.8 * ww || height >= 0.8 * wh) << size << ": " << width << "x" << height;
        EXPECT_LE(std::atof(jsonField(window, "scrollWidth").c_str()), ww) << size << ": the page scrolls sideways";
        // The node list's screens: never below the PC's 640 pixels, so drawn pixel for pixel.
        size_t thumbs = seen.find("\"thumbnails\":[");
        ASSERT_NE(thumbs, std::string::npos);
        EXPECT_GE(std::atoi(seen.c_str() + thumbs + 14), 640) << size << ": " << seen.substr(thumbs, 40);
        for (const char* key : {"F8", "F10", "Esc", "Up", "Down", "Home", "End", "PgDn", "large-close", "type"}) {
            std::string button = seen.substr(seen.find("{\"key\":\"" + std::string(key) + "\"") + 1);
            ASSERT_NE(button.find("\"key\""), std::string::npos) << size << ": no button for " << key;
            EXPECT_GE(std::atof(jsonField(button, "width").c_str()), 44) << size << " " << key;
            EXPECT_GE(std::atof(jsonField(button, "height").c_str()), 44) << size << " " << key;
        }
        EXPECT_NE(seen.find("\"title\":\"Node 1: J\xc3\x9cRGEN"), std::string::npos) << seen.substr(0, 300);
        // The cursor as the PC's: an underline at its cell's foot (the glyph rows 14 and 15), blinking.
        TextScreen door;
        ASSERT_TRUE(doorScreenAt(path, &door));
        std::string cursor = seen.substr(seen.find("\"cursor\":"));
        std::string box = seen.substr(seen.find("\"box\":"));
        double bx = std::atof(jsonField(box, "x").c_str()), by = std::atof(jsonField(box, "y").c_str());
        EXPECT_EQ(jsonField(cursor, "shown"), door.cursorVisible() ? "true" : "false") << size;
        if (door.cursorVisible()) {
            EXPECT_NEAR(std::atof(jsonField(cursor, "x").c_str()), bx + door.col() * width / 80, 0.5) << size;
            EXPECT_NEAR(std::atof(jsonField(cursor, "y").c_str()), by + (door.row() * 16 + 14) * height / 400, 0.5) << size;
            EXPECT_NEAR(std::atof(jsonField(cursor, "width").c_str()), width / 80, 0.5) << size;
            EXPECT_NEAR(std::atof(jsonField(cursor, "height").c_str()), 2 * height / 400, 0.5) << size;
            EXPECT_EQ(jsonField(cursor, "blink"), "\"cursor\"") << size;
        }
    }
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// A sysop with a phone: the node opened by a tap, F10 tapped starts the chat the
// caller sees, the phone's own keyboard types to the caller, Esc ends the chat
// and F8 sends the caller back to the BBS.
TEST(WebConsole, APhoneIsASysopsTerminal) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::string steps = browser("phone " + test::shellQuote(web.url) + " 'ZELDA QUIMBY' tapped42");
    EXPECT_NE(steps.find("done"), std::string::npos) << steps;
    // Turned to landscape, the screen takes the largest box its stage allows.
    size_t turned = steps.find("landscape: ");
    ASSERT_NE(turned, std::string::npos) << steps;
    double w = 0, h = 0, sw = 0, sh = 0, page = 0;
    ASSERT_EQ(std::sscanf(steps.c_str() + turned, "landscape: %lfx%lf in a stage of %lfx%lf, page %lf", &w, &h, &sw, &sh,
                          &page),
              5)
        << steps;
    EXPECT_NEAR(w / h, 1.6, 0.01) << steps;
    EXPECT_TRUE(w >= sw - 8 || h >= sh - 5) << steps;
    EXPECT_LE(page, 844) << steps;
    size_t greeting = n.caller->waitFor("Hi, This is JIM ADAMS");
    ASSERT_NE(greeting, std::string::npos) << steps << n.caller->received();
    EXPECT_EQ(n.door.wait(10000), 0) << "F8 sent the caller back: " << steps;
    std::string plain;  // what the caller read, without the colour codes between the keys
    const std::string got = n.caller->received();
    for (size_t i = greeting; i < got.size(); ++i) {
        if (got[i] == '\x1b') {
            while (i < got.size() && !std::isalpha(static_cast<unsigned char>(got[i]))) ++i;
            continue;
        }
        plain += got[i];
    }
    EXPECT_NE(plain.find("tapped42"), std::string::npos) << plain;
    EXPECT_NE(n.caller->received().find("Returning You To The BBS"), std::string::npos) << n.caller->received();
}

// A free port of 127.0.0.1 for a server the test starts.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0
                   ? ntohs(a.sin_port)
                   : -1;
    close(fd);
    return port;
}

// The README's block marked <!-- readme-test: NAME -->, its indent taken off.
std::string readmeBlock(const std::string& name) {
    std::string readme = caller::readFile(MORVATH_SOURCE_DIR "/README.md");
    size_t at = readme.find("<!-- readme-test: " + name + " -->");
    if (at == std::string::npos) return "";
    at = readme.find('\n', at) + 1;
    while (at < readme.size() && readme[at] == '\n') ++at;
    size_t indent = readme.find_first_not_of(' ', at) - at;
    std::string block;
    while (at < readme.size()) {
        size_t nl = std::min(readme.find('\n', at), readme.size());
        std::string line = readme.substr(at, nl - at);
        if (!line.empty() && line.find_first_not_of(' ') < indent) break;
        // A blank line ends it unless the block goes on after it.
        if (line.empty() && (nl + 1 >= readme.size() || readme.compare(nl + 1, indent, std::string(indent, ' ')) != 0)) break;
        block += (line.size() > indent ? line.substr(indent) : "") + "\n";
        at = nl + 1;
    }
    return block;
}

// Behind a real nginx that serves the console under /morvath/ with the README's
// block (its WebSocket upgrade passed on, the browser's Host, the console told
// its public origin):
// the page, its socket and its recordings are asked beside the page, and the
// session shows. Without the upgrade headers the page says what to check.
TEST(WebConsole, BehindAReverseProxyUnderAPath) {
    if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx (Debian's nginx) is not installed";
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    int proxyPort = freePort();
    ASSERT_GT(proxyPort, 0);
    std::string origin = "http://127.0.0.1:" + std::to_string(proxyPort);
    WebConsole web(n.runtime.path(), "--web-origin " + origin);
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    test::TempDir proxy;
    // The README's own block, as a sysop copies it into a site's server block.
    std::string block = readmeBlock("nginx");
    ASSERT_NE(block.find("proxy_pass http://127.0.0.1:8080/;"), std::string::npos) << block;
    block.replace(block.find("8080"), 4, std::to_string(web.port));
    auto start = [&](bool upgrade) {
        std::string location = block;
        if (!upgrade)  // what a proxy without the upgrade's headers does
            for (const char* header : {"proxy_set_header Upgrade", "proxy_set_header Connection"}) {
                size_t at = location.find(header);
                location.erase(at, location.find('\n', at) + 1 - at);
            }
        std::string conf = std::string(geteuid() == 0 ? "user root;\n" : "") +
                           "worker_processes 1;\nerror_log stderr;\npid " + proxy.path() + "/nginx.pid;\n"
                           "events {}\nhttp {\n  access_log off;\n"
                           "  client_body_temp_path " + proxy.path() + "/body;\n  proxy_temp_path " + proxy.path() +
                           "/proxy;\n  fastcgi_temp_path " + proxy.path() + "/fcgi;\n  uwsgi_temp_path " +
                           proxy.path() + "/uwsgi;\n  scgi_temp_path " + proxy.path() + "/scgi;\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(proxyPort) + ";\n" + location +
                           "  }\n}\n";
        proxy.write("nginx.conf", conf);
        // nginx goes into the background; what it says goes to a file, so nothing waits on it.
        return test::shellOutput("/usr/sbin/nginx -p " + test::shellQuote(proxy.path()) + " -c " +
                                 test::shellQuote(proxy.path() + "/nginx.conf") + " > " +
                                 test::shellQuote(proxy.path() + "/nginx.out") + " 2>&1; echo status $?; cat " +
                                 test::shellQuote(proxy.path() + "/nginx.out"));
    };
    auto stop = [&] {
        test::shellOutput("kill $(cat " + test::shellQuote(proxy.path() + "/nginx.pid") + " 2>/dev/null) 2>/dev/null; "
                          "for i in $(seq 100); do [ -e " + test::shellQuote(proxy.path() + "/nginx.pid") +
                          " ] || break; sleep 0.05; done");
    };
    struct Stop {
        std::function<void()> f;
        ~Stop() { f(); }
    } stopAtEnd{stop};
    std::string started = start(true);
    ASSERT_NE(started.find("status 0"), std::string::npos) << started;
    std::string page = origin + "/morvath/#t=" + web.token();
    std::string steps = browser("watch " + test::shellQuote(page) + " 'ZELDA QUIMBY'");
    EXPECT_NE(steps.find("the caller's name on a screen"), std::string::npos) << steps;
    stop();
    started = start(false);
    ASSERT_NE(started.find("status 0"), std::string::npos) << started;
    steps = browser("says " + test::shellQuote(page) + " 'Upgrade and Connection headers'");
    EXPECT_NE(steps.find("said"), std::string::npos) << steps;
    stop();
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// Behind a real Caddy with the README's block, the site's name its own address
// on 127.0.0.1 over plain HTTP: the page under /morvath/ shows the session.
TEST(WebConsole, BehindCaddyUnderAPath) {
    if (access("/usr/bin/caddy", X_OK) != 0) GTEST_SKIP() << "caddy (Debian's caddy) is not installed";
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    int proxyPort = freePort();
    ASSERT_GT(proxyPort, 0);
    std::string origin = "http://127.0.0.1:" + std::to_string(proxyPort);
    WebConsole web(n.runtime.path(), "--web-origin " + origin);
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::string block = readmeBlock("caddy");
    ASSERT_NE(block.find("bbs.example.org {"), std::string::npos) << block;
    ASSERT_NE(block.find("reverse_proxy 127.0.0.1:8080"), std::string::npos) << block;
    block.replace(block.find("bbs.example.org"), 15, origin);
    block.replace(block.find("8080"), 4, std::to_string(web.port));
    test::TempDir proxy;
    // No admin endpoint: its fixed port would be shared by every copy of the test.
    proxy.write("Caddyfile", "{\n\tadmin off\n}\n" + block);
    std::string env = "HOME=" + test::shellQuote(proxy.path()) + " XDG_DATA_HOME=" + test::shellQuote(proxy.path()) +
                      " XDG_CONFIG_HOME=" + test::shellQuote(proxy.path());
    test::shellOutput(env + " /usr/bin/caddy run --adapter caddyfile --config " +
                      test::shellQuote(proxy.path() + "/Caddyfile") + " > " + test::shellQuote(proxy.path() + "/caddy.out") +
                      " 2>&1 < /dev/null & echo $! > " + test::shellQuote(proxy.path() + "/caddy.pid"));
    int caddy = std::atoi(caller::readFile(proxy.path() + "/caddy.pid").c_str());
    struct Stop {
        int pid;
        ~Stop() {
            if (pid <= 0) return;
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && kill(pid, 0) == 0 &&
                            caller::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
                 ++i)
                usleep(25000);
        }
    } stopAtEnd{caddy};
    auto listening = [&] {
        int fd = test::connectToLoopback(proxyPort);
        if (fd >= 0) close(fd);
        return fd >= 0;
    };
    for (int i = 0; i < 400 && !listening() && kill(caddy, 0) == 0; ++i) usleep(25000);
    ASSERT_TRUE(listening()) << caller::readFile(proxy.path() + "/caddy.out");
    std::string steps = browser("watch " + test::shellQuote(origin + "/morvath/#t=" + web.token()) + " 'ZELDA QUIMBY'");
    EXPECT_NE(steps.find("the caller's name on a screen"), std::string::npos) << steps;
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// The token never leaves the console's page: the sysop opens the console, then
// a page of another server on 127.0.0.1 (run as another user), in a new tab and
// in the console's own; that server receives nothing that holds the token, its
// page's requests and socket to the console are refused, and the console stays
// the sysop's.
TEST(WebConsole, APageOfAnotherPortOfThisHostGetsNoToken) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::string steps = browser("hostile " + test::shellQuote(web.url));
    EXPECT_NE(steps.find("no request held the token"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("LEAKED"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("ws=open"), std::string::npos) << "the other page's socket was let in: " << steps;
    EXPECT_NE(steps.find("the console live again"), std::string::npos) << steps;
    EXPECT_NE(steps.find("done"), std::string::npos) << steps;
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// Clients without the token hold neither the console nor its memory: while 40
// connections trickle their heads a byte every 2 s, 20 send nothing and one
// sends a chunked body of 200 MB, a browser shows the session within 8 s.
TEST(WebConsole, ClientsWithoutTheTokenNeverHoldTheConsole) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::vector<int> trickling, silent;
    for (int i = 0; i < 40; ++i) trickling.push_back(web.connectTo());
    for (int i = 0; i < 20; ++i) silent.push_back(web.connectTo());
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "GET / HTTP/1.1\r\n" + web.host() + "X-Slow: " + std::string(200, 'x');
        for (size_t at = 0; !done && at < head.size(); ++at) {
            for (int fd : trickling) (void)!send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::atomic<size_t> posted{0};
    std::thread post([&] {
        int fd = web.connectTo();
        std::string head = "POST / HTTP/1.1\r\n" + web.host() + "Transfer-Encoding: chunked\r\n\r\n";
        if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) return;
        std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
        while (posted < 200u << 20) {
            ssize_t k = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (k <= 0) break;
            posted += size_t(k);
        }
        close(fd);
    });
    std::string steps = browser("watch " + test::shellQuote(web.url) + " 'ZELDA QUIMBY'");
    post.join();
    done = true;
    trickle.join();
    size_t after = steps.find("on a screen after ");
    ASSERT_NE(after, std::string::npos) << steps;
    EXPECT_LT(std::atol(steps.c_str() + after + 18), 8000) << steps;
    EXPECT_LT(posted.load(), 200u << 20) << "the body was read, not refused";
    long peak = statusKiB(web.pid, "VmHWM:");
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "KiB at the peak";
    for (int fd : trickling) close(fd);
    for (int fd : silent) close(fd);
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}


int tcpState(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? info.tcpi_state : -1;
}

// Behind a reverse proxy: the public origin written with its scheme's own port
// is the origin a browser sends without it, and the Host a proxy passes with or
// without the port is served; any other Host is refused, said once with what
// the console expected.
TEST(WebConsole, APublicOriginsOwnPortIsTheSameOrigin) {
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    WebConsole web(runtime.path(), "--web-origin https://bbs.example.test:443");
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    for (const char* host : {"bbs.example.test", "bbs.example.test:443"})
        EXPECT_EQ(web.status(std::string("GET / HTTP/1.1\r\nHost: ") + host +
                             "\r\nOrigin: https://bbs.example.test\r\nSec-Fetch-Site: same-origin\r\n\r\n"),
                  200)
            << host;
    std::string body;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(web.status("GET / HTTP/1.1\r\nHost: evil.example.test\r\n\r\n", &body), 403);
    EXPECT_NE(body.find("proxy_set_header Host $http_host"), std::string::npos) << body;
    EXPECT_EQ(web.status("GET / HTTP/1.1\r\nHost: bbs.example.test\r\nOrigin: https://evil.example.test\r\n\r\n"), 403);
    std::string said = caller::readFile(web.out);
    const std::string refused = "refused a request with Host: evil.example.test (expected 127.0.0.1:";
    size_t at = said.find(refused);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(refused, at + 1), std::string::npos) << "said once: " << said;
    EXPECT_NE(said.find("the host of --web-origin https://bbs.example.test:443"), std::string::npos) << said;
    EXPECT_NE(said.find("refused a request with Origin: https://evil.example.test"), std::string::npos) << said;
}

// Sessions are seen as they start: the console watches the control directory
// (its look of its own comes only every 15 s), so each of six sessions on node 1,
// one socket after another at the same path, is shown within seconds, and its
// end too.
TEST(WebConsole, ASessionIsSeenAsItStarts) {
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    WebConsole web(runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    ConsolePage page(web.port, web.token());
    ASSERT_NE(page.waitFor("\"type\":\"ready\""), "");
    for (int round = 0; round < 6; ++round) {
        std::string name = "SHORT CALLER" + std::string(1, char('A' + round));
        auto asked = std::chrono::steady_clock::now();
        Node n(name, true, nullptr, {}, runtime.path());
        EXPECT_NE(page.waitFor(name, 5000), "") << name << " never shown";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << name;
        ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
        n.caller->hangUp();
        EXPECT_EQ(n.door.wait(10000), 4);
        EXPECT_NE(page.waitFor("\"type\":\"gone\"", 5000), "") << name << ": its end never shown";
    }
}

// Processes of threads that open connections and keep them, each from an
// address of its own (127.0.0.2-9) or from 127.0.0.1 as the sysop's browser;
// what the console closes is opened again at once. Ends with the test.
struct ConnectionFlood {
    std::vector<pid_t> children;
    ConnectionFlood(int port, int processes, int threads, int each) {
        for (int p = 0; p < processes; ++p) {
            pid_t pid = fork();
            if (pid == 0) {
                for (int fd = 3; fd < 1024; ++fd) close(fd);  // the test's sockets are not the flood's
                std::vector<std::thread> ts;
                for (int t = 0; t < threads; ++t)
                    ts.emplace_back([=] {
                        std::string from = p == processes - 1 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + t % 8);
                        std::vector<int> fds(size_t(each), -1);
                        for (;;) {
                            for (int& fd : fds) {
                                if (fd >= 0) continue;
                                fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                                sockaddr_in a{};
                                a.sin_family = AF_INET;
                                inet_pton(AF_INET, from.c_str(), &a.sin_addr);
                                bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                                a.sin_port = htons(uint16_t(port));
                                inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
                                connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                            }
                            std::vector<pollfd> ps;
                            for (int fd : fds) ps.push_back({fd, POLLIN, 0});
                            poll(ps.data(), ps.size(), 20);
                            for (size_t i = 0; i < ps.size(); ++i)
                                if (ps[i].revents) {  // closed by the console: open another
                                    close(fds[i]);
                                    fds[i] = -1;
                                }
                        }
                    });
                for (auto& t : ts) t.join();
                _exit(0);
            }
            children.push_back(pid);
        }
    }
    ~ConnectionFlood() {
        for (pid_t pid : children) kill(pid, SIGKILL);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
    }
};

// Under a flood of connections that never send a request, from other addresses
// and from the sysop's own, every fresh load of the sysop's page shows the
// session within seconds: nothing whose request has come is closed for a newcomer.
TEST(WebConsole, ThePageLoadsUnderAFloodOfConnections) {
    if (MORVATH_EMULATOR[0]) GTEST_SKIP() << "a flood's timing says nothing of a console under an emulator";
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    ConnectionFlood flood(web.port, 3, 8, 48);
    auto descriptors = [&] {
        size_t k = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(web.pid) + "/fd"))
            ++k;
        return k;
    };
    for (int i = 0; i < 500 && descriptors() < 500; ++i) usleep(10000);
    EXPECT_GE(descriptors(), 500u) << "the flood filled the console";
    std::string steps = browser("loads " + test::shellQuote(web.url) + " 'ZELDA QUIMBY' 5");
    int loads = 0;
    for (size_t at = steps.find("after "); at != std::string::npos; at = steps.find("after ", at + 1)) {
        ++loads;
        EXPECT_LT(std::atol(steps.c_str() + at + 6), 3000) << steps;
    }
    EXPECT_EQ(loads, 5) << steps;
    EXPECT_EQ(steps.find("failed"), std::string::npos) << steps;
    std::printf("%s", steps.c_str());
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// Pages that hold the token and stop reading hold nothing: the session runs to
// its end as the screens change, such a page is dropped within seconds even
// while nothing changes, and the console still answers a new page.
TEST(WebConsole, PagesThatStopReadingAreDroppedAndHoldNothing) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::vector<std::unique_ptr<ConsolePage>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<ConsolePage>(web.port, web.token(), 4096));
        ASSERT_TRUE(stalled.back()->upgraded());
    }
    n.caller->send("x");
    ASSERT_NE(n.caller->waitFor("]edisplay"), std::string::npos) << n.caller->received();  // the first MORE
    n.caller->send("c");
    ASSERT_NE(n.caller->waitFor("Thanks for calling!"), std::string::npos) << n.caller->received();
    // Nothing changes now; each stalled page is let go all the same.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto& page : stalled)
        while (tcpState(page->fd()) == TCP_ESTABLISHED && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& page : stalled) EXPECT_NE(tcpState(page->fd()), TCP_ESTABLISHED) << "a stalled page still held";
    ConsolePage fresh(web.port, web.token());
    EXPECT_NE(fresh.waitFor("ZELDA QUIMBY"), "") << "the console still answers";
    n.caller->send("x");
    EXPECT_EQ(n.door.wait(10000), 0) << "the session ended as usual";
    long rss = statusKiB(web.pid, "VmRSS:");
    EXPECT_LT(rss, 64 * 1024) << "KiB";
}

// The token is the token exactly: with more after it or a character short, as
// Bearer or as the socket's first word, it opens nothing. Pages holding it are
// bounded (32): the next is told to try later, and one that closes makes room.
TEST(WebConsole, TheTokenIsExactAndPagesAreBounded) {
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    test::TempDir records;
    WebConsole web(runtime.path(), "--record " + test::shellQuote(records.path()));
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::string token = web.token();
    for (const std::string& given : {token + "0", token + " ", token.substr(0, token.size() - 1), std::string("")}) {
        if (given.empty() || given.back() != ' ') {  // a header's value ends at its last non-blank, as HTTP reads it
            EXPECT_EQ(web.status("GET /recordings HTTP/1.1\r\n" + web.host() + "Authorization: Bearer " + given +
                                 "\r\n\r\n"),
                      401)
                << "Bearer " << given;
        }
        ConsolePage page(web.port, "x");  // upgraded, then the wrong word
        ASSERT_TRUE(page.upgraded());
        page.say("token " + given);
        EXPECT_EQ(page.waitFor("\"type\":\"hello\"", 3000), "") << "token " << given;
        EXPECT_TRUE(page.closed()) << "token " << given;
    }
    EXPECT_EQ(web.status("GET /recordings HTTP/1.1\r\n" + web.host() + "Authorization: Bearer " + token + "\r\n\r\n"), 200);
    // A socket asked for without an Origin is no browser's page: refused before anything.
    EXPECT_EQ(web.status("GET /live HTTP/1.1\r\n" + web.host() +
                         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"),
              403);
    std::vector<std::unique_ptr<ConsolePage>> pages;
    for (int i = 0; i < 32; ++i) {
        pages.push_back(std::make_unique<ConsolePage>(web.port, token));
        ASSERT_NE(pages.back()->waitFor("\"type\":\"hello\""), "") << "page " << i + 1;
    }
    ConsolePage late(web.port, token);
    EXPECT_EQ(late.waitFor("\"type\":\"hello\"", 3000), "") << "a 33rd page";
    EXPECT_TRUE(late.closed());
    pages.pop_back();
    ConsolePage room(web.port, token);
    EXPECT_NE(room.waitFor("\"type\":\"hello\""), "") << "room once one closed";
}

// Two pages, one session: the first holds its keys, the second is told it only
// watches (the door said "view") and what it presses never reaches the caller.
TEST(WebConsole, ASecondPageOnlyWatches) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    ConsolePage first(web.port, web.token()), second(web.port, web.token());
    std::string id = sessionId(first);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(sessionId(second), id);
    first.say("take " + id);
    EXPECT_NE(first.waitFor("\"held\":true"), "");
    second.say("take " + id);
    std::string told = second.waitFor("\"type\":\"keys\"");
    EXPECT_NE(told.find("\"held\":false"), std::string::npos) << told;
    second.say("key " + id + " F10");
    n.caller->send("x");
    ASSERT_NE(n.caller->waitFor("]edisplay"), std::string::npos) << n.caller->received();
    EXPECT_EQ(n.caller->received().find("Hi, This is"), std::string::npos) << "the watching page started a chat";
    first.say("key " + id + " F10");
    EXPECT_NE(n.caller->waitFor("Hi, This is"), std::string::npos) << "the holder's key";
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// A console for the wall (--watch-only): no page takes a session's keys, and a
// key a page sends all the same never reaches the door.
TEST(WebConsole, WatchOnlyTakesNoKeys) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path(), "--watch-only");
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    EXPECT_NE(caller::readFile(web.out).find("watch only"), std::string::npos);
    ConsolePage page(web.port, web.token());
    EXPECT_NE(page.waitFor("\"watch_only\":true"), "");
    std::string id = sessionId(page);
    ASSERT_FALSE(id.empty());
    page.say("take " + id);
    std::string told = page.waitFor("\"type\":\"keys\"");
    EXPECT_NE(told.find("\"held\":false"), std::string::npos) << told;
    EXPECT_NE(told.find("watch only"), std::string::npos) << told;
    page.say("key " + id + " F10");
    page.say("key " + id + " char:q");
    // The door would greet a chat at once; a later key from the caller shows it did not.
    n.caller->send("x");
    ASSERT_NE(n.caller->waitFor("]edisplay"), std::string::npos) << n.caller->received();
    EXPECT_EQ(n.caller->received().find("Hi, This is"), std::string::npos) << "a watch-only console started a chat";
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// Keys from a page go down one socket in order; past the PC keyboard's 15 they
// wait at the door, and the page is told at once when its hold ends.
TEST(WebConsole, APagesKeysArriveInOrderAndTheEndOfItsHoldIsTold) {
    Node n("ZELDA QUIMBY");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    WebConsole web(n.runtime.path());
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    ConsolePage page(web.port, web.token());
    std::string id = sessionId(page);
    ASSERT_FALSE(id.empty()) << page.messages().size();
    ConsolePage second(web.port, web.token());
    ASSERT_EQ(sessionId(second), id);
    page.say("take " + id);
    EXPECT_NE(page.waitFor("\"held\":true"), "");
    second.say("take " + id);
    EXPECT_NE(second.waitFor("\"held\":false"), "") << "one page holds the keys";
    second.say("key " + id + " char:#");
    EXPECT_NE(second.waitFor("\"type\":\"refused\""), "") << "the other page is told its key went nowhere";
    page.say("key " + id + " F10");
    size_t greeting = n.caller->waitFor("Hi, This is");
    ASSERT_NE(greeting, std::string::npos) << n.caller->received();
    const std::string burst = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    for (char c : burst) page.say("key " + id + " char:" + std::string(1, c));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (n.caller->screenText().find(burst) == std::string::npos && std::chrono::steady_clock::now() < until)
        n.caller->pump(100);
    EXPECT_NE(n.caller->screenText().find(burst), std::string::npos) << n.caller->screenText();
    EXPECT_EQ(n.caller->received().find('#', greeting), std::string::npos);
    n.caller->hangUp();
    EXPECT_NE(page.waitFor("\"held\":false"), "") << "the page is told its hold ended";
    EXPECT_EQ(n.door.wait(10000), 4);
}

// The record directory as the page sees it: only its regular files are listed
// and replayed (a FIFO, a link to a device or out of the directory are not, and
// hold nothing), a long one is refused with a reason, and every glyph the door
// recorded comes back.
TEST(WebConsole, ReplaysReadOnlyTheDirectorysOwnPlainFiles) {
    test::TempDir records, elsewhere;
    std::string cast = "{\"version\": 2, \"width\": 80, \"height\": 25}\n"
                       "[0.1, \"o\", \"A\xe2\x98\xba" "B\xe2\x96\xba" "C\xe2\x8c\x82\"]\n";
    records.write("20270102-100000-node1-JOHN_SMITH.cast", cast);
    elsewhere.write("secret.cast", cast);
    mkfifo((records.path() + "/20270102-110000-node1-FIFO.cast").c_str(), 0600);
    symlink("/dev/zero", (records.path() + "/20270102-120000-node1-ZERO.cast").c_str());
    symlink((elsewhere.path() + "/secret.cast").c_str(), (records.path() + "/20270102-130000-node1-OUT.cast").c_str());
    int big = open((records.path() + "/20270102-140000-node1-BIG.cast").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(big, 17 << 20), 0);
    close(big);
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    WebConsole web(runtime.path(), "--record " + test::shellQuote(records.path()));
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    auto get = [&](const std::string& what, std::string* body) {
        return web.status("GET " + what + " HTTP/1.1\r\n" + web.host() + "Authorization: Bearer " + web.token() +
                              "\r\n\r\n",
                          body);
    };
    std::string body;
    EXPECT_EQ(get("/recordings", &body), 200);
    EXPECT_NE(body.find("[\"20270102-140000-node1-BIG.cast\",\"20270102-100000-node1-JOHN_SMITH.cast\"]"),
              std::string::npos)
        << body;
    for (const char* odd : {"FIFO", "ZERO", "OUT"}) {
        EXPECT_EQ(get(std::string("/replay?name=20270102-1") + (odd[0] == 'F' ? "1" : odd[0] == 'Z' ? "2" : "3") +
                          "0000-node1-" + odd + ".cast",
                      &body),
                  404)
            << odd;
        EXPECT_NE(body.find("not a recording"), std::string::npos) << odd << body;
    }
    EXPECT_EQ(get("/replay?name=20270102-140000-node1-BIG.cast", &body), 404);
    EXPECT_NE(body.find("too long"), std::string::npos) << body;
    EXPECT_EQ(get("/replay?name=20270102-100000-node1-JOHN_SMITH.cast", &body), 200);
    EXPECT_NE(body.find("A\xe2\x98\xba" "B\xe2\x96\xba" "C\xe2\x8c\x82"), std::string::npos) << body.substr(0, 400);
    // Watched as a sysop would: paused, stepped, faster and slower, moved to its end.
    records.write("20270102-150000-node1-THREE.cast",
                  "{\"version\": 2, \"width\": 80, \"height\": 25}\n[0.1, \"o\", \"\\u001b[2Jfirst\"]\n"
                  "[1.1, \"o\", \"\\u001b[2Jsecond\"]\n[2.1, \"o\", \"\\u001b[2Jthird\"]\n");
    std::string steps = browser("replay " + test::shellQuote(web.url) + " 20270102-150000-node1-THREE.cast");
    EXPECT_NE(steps.find("done"), std::string::npos) << steps;
    EXPECT_NE(steps.find("(Play)"), std::string::npos) << "paused: " << steps;
    size_t paused = steps.find("paused: "), stepped = steps.find("stepped: ");
    ASSERT_NE(paused, std::string::npos) << steps;
    ASSERT_NE(stepped, std::string::npos) << steps;
    std::string before = steps.substr(paused + 8, steps.find(' ', paused + 8) - paused - 8);
    std::string after = steps.substr(stepped + 9, steps.find(' ', stepped + 9) - stepped - 9);
    EXPECT_TRUE((before == "first" && after == "second") || (before == "second" && after == "third")) << steps;
    EXPECT_NE(steps.find("speed 4x"), std::string::npos) << steps;
    EXPECT_NE(steps.find("speed 2x"), std::string::npos) << steps;
    EXPECT_NE(steps.find("at the end: third"), std::string::npos) << steps;
    // A record directory other users can read is not served from, and the sysop is told why.
    chmod(records.path().c_str(), 0755);
    EXPECT_EQ(get("/recordings", &body), 403);
    EXPECT_NE(body.find("open to other users"), std::string::npos) << body;
    EXPECT_NE(caller::readFile(web.out).find("recordings not shown: " + records.path() + " is open to other users"),
              std::string::npos)
        << caller::readFile(web.out);
}

double cpuSeconds(int pid) {
    std::string stat = caller::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::vector<std::string> f;
    std::string field;
    for (size_t i = paren + 2; i <= stat.size(); ++i) {
        if (i == stat.size() || stat[i] == ' ') {
            f.push_back(field);
            field.clear();
        } else {
            field += stat[i];
        }
    }
    return f.size() > 13 ? double(std::atol(f[11].c_str()) + std::atol(f[12].c_str())) / double(sysconf(_SC_CLK_TCK)) : -1;
}

// Out of descriptors (a low ulimit, a flood of connections): the console waits
// instead of spinning on accept, a page is served all the same (an idle
// connection gives way), and again once they are gone.
// The connections waiting in the accept queue of the socket listening on
// 127.0.0.1:port (the kernel's own count), or -1 when there is none.
long acceptQueue(int port) {
    std::istringstream table(caller::readFile("/proc/net/tcp"));
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, address, remote, state, queues;
        row >> slot >> address >> remote >> state >> queues;
        if (address == local && state == "0A") return std::strtol(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16);
    }
    return -1;
}

TEST(WebConsole, OutOfDescriptorsTheConsoleWaitsAndRecovers) {
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    WebConsole web(runtime.path(), "", "ulimit -n 48;");
    ASSERT_FALSE(web.url.empty()) << caller::readFile(web.out);
    std::vector<int> flood;
    for (int i = 0; i < 80; ++i) flood.push_back(web.connectTo());
    auto descriptors = [&] {  // those under the limit: one left open above it by whoever started the test is not the console's
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(web.pid) + "/fd"))
            n += std::atoi(e.path().filename().c_str()) < 48;
        return n;
    };
    // Settled: nobody left in the listening socket's queue, every place taken.
    auto settled = [&] { return acceptQueue(web.port) == 0 && descriptors() >= 48; };
    for (int i = 0; i < 2000 && !settled(); ++i) usleep(10000);
    ASSERT_TRUE(settled()) << "the console took all it may: " << descriptors() << ", " << acceptQueue(web.port)
                           << " waiting";
    double before = cpuSeconds(web.pid);
    auto t0 = std::chrono::steady_clock::now();
    usleep(1000000);
    double busy = (cpuSeconds(web.pid) - before) /
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(busy, 0.2) << "a share of one core while out of descriptors";
    EXPECT_EQ(descriptors(), 48u) << "a client closed while none waited for its place";
    {
        // The idle ones still held: the oldest of them gives way to the sysop's page.
        ConsolePage page(web.port, web.token());
        EXPECT_TRUE(page.upgraded()) << caller::readFile(web.out);
        EXPECT_NE(page.waitFor("\"type\":\"ready\""), "") << "served while out of descriptors";
    }
    for (int fd : flood) close(fd);
    ConsolePage page(web.port, web.token());
    EXPECT_TRUE(page.upgraded());
    EXPECT_NE(page.waitFor("\"type\":\"ready\""), "") << "served again";
}

// One console a port: a second one on the same port fails to listen and leaves
// the first one's token file as it was; the file goes when its console does.
TEST(WebConsole, ATokenFileIsTheRunningConsolesAndGoesWithIt) {
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    auto first = std::make_unique<WebConsole>(runtime.path());
    ASSERT_FALSE(first->url.empty()) << caller::readFile(first->out);
    std::string file = runtime.path() + "/morvath/web-" + std::to_string(first->port) + ".token";
    EXPECT_EQ(caller::readFile(file), first->token() + "\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string second = test::shellOutput("XDG_RUNTIME_DIR=" + test::shellQuote(runtime.path()) + " " +
                                           test::shellQuote(MORVATH_WEB_BINARY) + " --web 127.0.0.1:" +
                                           std::to_string(first->port) + " 2>&1; echo status $?");
    EXPECT_NE(second.find("cannot listen"), std::string::npos) << second;
    EXPECT_NE(second.find("status 69"), std::string::npos) << second;
    EXPECT_EQ(caller::readFile(file), first->token() + "\n") << "the running console's token";
    int pid = first->pid;
    first.reset();  // SIGTERM
    auto alive = [pid] {
        std::string status = caller::readFile("/proc/" + std::to_string(pid) + "/status");
        return !status.empty() && status.find("State:\tZ") == std::string::npos;
    };
    for (int i = 0; i < 200 && alive(); ++i) usleep(25000);
    EXPECT_FALSE(std::filesystem::exists(file)) << "left behind at exit";
}

}  // namespace
}  // namespace morvath
