// What the web console checks of each request itself: its address, the page a
// request comes from, the token, and the keys a page may send.
#include <gtest/gtest.h>

#include "host/web/web_checks.h"
#include "pc/bios/keyboard.h"

namespace morvath::web {
namespace {

TEST(WebChecks, AddressesAsTheSysopWritesThem) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},        {"0.0.0.0:8080", true, "0.0.0.0", 8080},
        {"[::1]:9000", true, "::1", 9000},        {"localhost:0", true, "localhost", 0},
        {"", false, "", 0},                       {"80800", false, "", 0},
        {"host:", false, "", 0},                  {"a b:80", false, "", 0},
        {"[::1]9000", false, "", 0},              {":80", false, "", 0},
    };
    for (const Case& c : cases) {
        Address a;
        std::string why;
        EXPECT_EQ(parseAddress(c.text, &a, &why), c.ok) << c.text;
        if (!c.ok) {
            // Each refusal must come with a reason; the address itself is looked at only after
            // success.
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
}

TEST(WebChecks, OnlyThisConsolesOwnNamesAndPage) {
    Address loopback;  // 127.0.0.1
    Address wide;
    wide.host = "192.0.2.7";
    struct Case {
        const Address& bound;
        const char* host;
        bool allowed;
    } hosts[] = {
        {loopback, "127.0.0.1:8080", true},  {loopback, "localhost:8080", true}, {loopback, "[::1]:8080", true},
        {loopback, "LOCALHOST:8080", true},  {loopback, "127.0.0.1:8081", false}, {loopback, "rebound.example:8080", false},
        {loopback, "127.0.0.1", false},      {loopback, "", false},               {wide, "192.0.2.7:8080", true},
        {wide, "localhost:8080", false},     {loopback, "127.0.0.1:8080 ", false},
        {loopback, "10.1.2.3:8080", false},  {loopback, "192.0.2.7:8080", false},  // a loopback console: no other IP
    };
    Address every;  // on every address: IP addresses, never a name
    every.host = "0.0.0.0";
    Address proxied;  // behind a reverse proxy
    proxied.publicOrigin = "https://bbs.example.org";
    const Case more[] = {
        {every, "192.0.2.7:8080", true},        {every, "[2001:db8::1]:8080", true}, {every, "bbs.example.org:8080", false},
        {every, "192.0.2.7.example:8080", false}, {proxied, "bbs.example.org", true},  {proxied, "BBS.example.org", true},
        {proxied, "other.example.org", false},  {proxied, "127.0.0.1:8080", true},
    };
    for (const Case& c : hosts) EXPECT_EQ(hostAllowed(c.host, c.bound, 8080), c.allowed) << c.host;
    for (const Case& c : more) EXPECT_EQ(hostAllowed(c.host, c.bound, 8080), c.allowed) << c.host;
    EXPECT_TRUE(originAllowed("https://bbs.example.org", "bbs.example.org", proxied, 8080));
    EXPECT_FALSE(originAllowed("http://bbs.example.org", "bbs.example.org", proxied, 8080)) << "the proxy's is https";
    EXPECT_FALSE(originAllowed("https://bbs.example.org.evil.example", "bbs.example.org", proxied, 8080));
    // The scheme's own port is the same origin, written or not.
    for (const char* given : {"https://bbs.example.test:443", "https://bbs.example.test", "HTTPS://BBS.example.test:443"}) {
        Address a;
        a.publicOrigin = given;
        for (const char* host : {"bbs.example.test", "bbs.example.test:443"}) EXPECT_TRUE(hostAllowed(host, a, 8080)) << given << " " << host;
        EXPECT_FALSE(hostAllowed("evil.example.test", a, 8080)) << given;
        EXPECT_FALSE(hostAllowed("bbs.example.test:8443", a, 8080)) << given;
        EXPECT_TRUE(originAllowed("https://bbs.example.test", "bbs.example.test", a, 8080)) << given;
        EXPECT_FALSE(originAllowed("https://evil.example.test", "bbs.example.test", a, 8080)) << given;
    }
    Address plain;
    plain.publicOrigin = "http://bbs.example.test:80";
    EXPECT_TRUE(hostAllowed("bbs.example.test", plain, 8080));
    EXPECT_TRUE(originAllowed("http://bbs.example.test", "bbs.example.test", plain, 8080));
    EXPECT_FALSE(hostAllowed("bbs.example.test:443", plain, 8080));
    Address odd;
    odd.publicOrigin = "https://bbs.example.test:8443";
    EXPECT_TRUE(hostAllowed("bbs.example.test:8443", odd, 8080));
    EXPECT_FALSE(hostAllowed("bbs.example.test", odd, 8080)) << "a port of its own is kept";
    EXPECT_TRUE(originAllowed("https://bbs.example.test:8443", "bbs.example.test:8443", odd, 8080));
    std::string why;
    EXPECT_TRUE(parseOrigin("https://bbs.example.org", &why));
    EXPECT_TRUE(parseOrigin("http://10.0.0.5:8443", &why));
    for (const char* bad : {"bbs.example.org", "https://", "https://bbs.example.org/", "ftp://x", "https://a b"})
        EXPECT_FALSE(parseOrigin(bad, &why)) << bad;
    EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080", loopback, 8080));
    EXPECT_TRUE(originAllowed("http://localhost:8080", "localhost:8080", loopback, 8080));
    for (const char* origin : {"", "null", "http://evil.example", "https://127.0.0.1:8080", "http://127.0.0.1:8080/x",
                               "http://127.0.0.1:9999", "http://localhost:8080"})
        EXPECT_FALSE(originAllowed(origin, "127.0.0.1:8080", loopback, 8080)) << origin;
    // On every address the Origin must be the very address asked, not any IP with the port.
    EXPECT_TRUE(originAllowed("http://192.0.2.7:8080", "192.0.2.7:8080", every, 8080));
    EXPECT_FALSE(originAllowed("http://198.51.100.9:8080", "192.0.2.7:8080", every, 8080));
    EXPECT_FALSE(originAllowed("http://198.51.100.9:8080", "198.51.100.9:8081", every, 8080));
    // The browser's own marks: another port of this host is "same-site", not the page's own.
    for (const char* site : {"", "none", "same-origin"}) EXPECT_TRUE(fetchSiteAllowed(site)) << site;
    for (const char* site : {"same-site", "cross-site", "Same-Origin", "x"}) EXPECT_FALSE(fetchSiteAllowed(site)) << site;
}

TEST(WebChecks, TheTokenFromTheAuthorizationHeaderOnly) {
    EXPECT_EQ(bearerToken("Bearer abc"), "abc");
    EXPECT_EQ(bearerToken("Basic abc"), "");
    EXPECT_EQ(bearerToken(""), "");
    EXPECT_TRUE(tokenMatches("abcd", "abcd"));
    EXPECT_FALSE(tokenMatches("abce", "abcd"));
    EXPECT_FALSE(tokenMatches("abc", "abcd"));
    EXPECT_FALSE(tokenMatches("", ""));  // no token: nothing matches
}

TEST(WebChecks, TheKeysAPageMaySend) {
    // "char:" takes exactly one printable character. The control characters 1Bh and 7Fh are
    // refused in this form, so Esc can be sent only by its name.
    EXPECT_EQ(keyWordOf("char:a"), keyWordForChar('a'));
    EXPECT_EQ(keyWordOf("F10"), keyWord(scan::kF10, 0));
    EXPECT_EQ(keyWordOf("Esc"), keyWord(scan::kEsc, 27));
    EXPECT_EQ(keyWordOf("PgDn"), keyWord(scan::kPgDn, 0));
    // Names are matched exactly, letter case included, and only listed keys pass: F10 is accepted,
    // F1 and F5 are not.
    for (const char* refused : {"F5", "F1", "char:", "char:ab", "char:\x1b", "char:\x7f", "", "f10", "Ctrl-F10"})
        EXPECT_FALSE(keyWordOf(refused).has_value()) << refused;
}

}  // namespace
}  // namespace morvath::web
