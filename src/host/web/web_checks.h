// What the web console checks of every request itself, before anything is
// served: the page a request comes from (Origin, Sec-Fetch-Site), the address
// it was asked on (Host), the token, and the keys a browser may send. Plain functions of
// strings, so a fuzz target can feed them anything.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace morvath::web {

// Where the console listens: [ADDRESS:]PORT, the address 127.0.0.1 unless given.
struct Address {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    // The page's address as a reverse proxy in front shows it (--web-origin), e.g.
    // "https://bbs.example.org": its origin and its host are this console's too.
    std::string publicOrigin;
    bool loopback() const;
    bool wildcard() const { return host == "0.0.0.0" || host == "::"; }
};
// Parses "[ADDRESS:]PORT" (an IPv4 address, a name, or [IPv6]); false and why when it cannot.
bool parseAddress(const std::string& text, Address* address, std::string* why);
// Checks an origin as --web-origin gives it: http:// or https://, a host, an
// optional port, nothing after; false and why when it is not one.
bool parseOrigin(const std::string& text, std::string* why);

// The Host header names this console: its own address and port (for a console
// on every address, any IP address with its port), for a loopback console
// localhost and the loopback addresses with its port, or the public origin's
// host. Any other name (a page's domain that now resolves here) is refused.
bool hostAllowed(const std::string& hostHeader, const Address& bound, int port);
// An Origin of this console's own page: the public origin, or http:// and the
// very host and port the request was sent to (hostHeader), itself allowed.
bool originAllowed(const std::string& origin, const std::string& hostHeader, const Address& bound, int port);
// Whether a browser marks the request as its user's own or this page's
// (Sec-Fetch-Site absent, "none" or "same-origin"); "same-site" is another
// port of this host, "cross-site" another host.
bool fetchSiteAllowed(const std::string& secFetchSite);
// The token of an Authorization header ("Bearer TOKEN"), or empty.
std::string bearerToken(const std::string& authorizationHeader);
// Equal, in a time that does not depend on where they differ.
bool tokenMatches(const std::string& given, const std::string& token);

// The BIOS key word for a key the page sends: one printable character
// ("char:a"), or a name: Enter, Backspace, Esc, F8, F10, Home, End, PgDn, Up,
// Down. Nothing else (the shell's F5 has no name here).
std::optional<uint16_t> keyWordOf(const std::string& key);

}  // namespace morvath::web
