/*
 * Decides, from header strings alone, whether a web request may be answered, and turns the page's
 * key names into BIOS key words. At startup parseAddress fills an Address, and the console then
 * adds the public origin that parseOrigin accepted. For each whole request head the console asks
 * fetchSiteAllowed, then originAllowed if an Origin was sent, then hostAllowed; tokens are
 * compared later, for recordings and on the page's socket. Host and origin checks share the
 * helpers that lower case and drop a scheme's usual port, so both sides are compared in one form.
 * Nothing is kept between calls.
 */
#include "host/web/web_checks.h"

#include <cstdlib>

#include "pc/bios/keyboard.h"

namespace morvath::web {

namespace {

bool allDigits(const std::string& s) {
    // Five digits at most, so the callers' atoi cannot overflow; 99999 still passes, and
    // parseAddress checks the upper bound itself.
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// host:port of a Host header or an origin's authority; false when not of that form.
bool splitAuthority(const std::string& text, std::string* host, int* port) {
    // The last colon, because an IPv6 host has colons of its own: "[::1]:8080" gives "[::1]" and
    // 8080, while "[::1]" alone fails on "1]".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || !allDigits(text.substr(colon + 1))) return false;
    *host = text.substr(0, colon);
    *port = std::atoi(text.c_str() + colon + 1);
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// An IP address written out (no name, so nothing a DNS answer can move).
bool ipLiteral(const std::string& h) {
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        for (char c : h.substr(1, h.size() - 2))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
        return true;
    }
    int dots = 0;
    for (char c : h) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

bool namesThisConsole(const std::string& host, const Address& bound) {
    std::string h = lower(host);
    // parseAddress stores an IPv6 address without its brackets but a Host header carries them, so
    // both spellings are tried.
    if (h == lower(bound.host) || h == "[" + lower(bound.host) + "]") return true;
    if (bound.wildcard() && ipLiteral(h)) return true;
    return bound.loopback() && (h == "localhost" || h == "127.0.0.1" || h == "[::1]");
}

// The host[:port] of an origin, or empty; the scheme's own port (443 for https,
// 80 for http) left out, as a browser leaves it out.
std::string authorityOf(const std::string& origin) {
    size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return std::string();
    std::string authority = lower(origin.substr(scheme + 3));
    std::string usual = lower(origin.substr(0, scheme)) == "https" ? ":443" : ":80";
    if (authority.size() > usual.size() && authority.compare(authority.size() - usual.size(), usual.size(), usual) == 0)
        authority.resize(authority.size() - usual.size());
    return authority;
}

// An origin as a browser writes it: lower case, the scheme's own port left out.
std::string normalOrigin(const std::string& origin) {
    size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return lower(origin);
    return lower(origin.substr(0, scheme)) + "://" + authorityOf(origin);
}

// A Host header against the public origin's authority: the port may be there or
// not when it is the scheme's own.
bool namesPublicOrigin(const std::string& hostHeader, const std::string& publicOrigin) {
    // Without this, an empty Host would match an unset public origin, as both reduce to an empty
    // authority.
    if (publicOrigin.empty()) return false;
    std::string scheme = publicOrigin.substr(0, publicOrigin.find("://"));
    return authorityOf(scheme + "://" + hostHeader) == authorityOf(publicOrigin);
}

}  // namespace

bool Address::loopback() const {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool parseAddress(const std::string& text, Address* address, std::string* why) {
    Address a;
    std::string port = text;
    if (!text.empty() && text[0] == '[') {  // [IPv6]:PORT
        size_t close = text.find("]:");
        if (close == std::string::npos) {
            *why = "expected [ADDRESS]:PORT";
            return false;
        }
        a.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        a.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Port 0 passes and leaves the choice to the system; ":8080" fails, its host being empty.
    if (a.host.empty() || !allDigits(port) || std::atoi(port.c_str()) > 65535) {
        *why = "expected [ADDRESS:]PORT, as in 8080 or 127.0.0.1:8080";
        return false;
    }
    for (char c : a.host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':';
        if (!ok) {
            *why = "the address " + a.host + " is not a host name or an IP address";
            return false;
        }
    }
    // *address is written only on success, and whole, so a publicOrigin set in it earlier is lost:
    // set that after parsing.
    a.port = std::atoi(port.c_str());
    *address = a;
    return true;
}

// port is the one really bound, since bound.port may be 0. The public origin is tried first
// because its Host need not carry that port.
bool hostAllowed(const std::string& hostHeader, const Address& bound, int port) {
    if (namesPublicOrigin(hostHeader, bound.publicOrigin)) return true;
    std::string host;
    int p = 0;
    return splitAuthority(hostHeader, &host, &p) && p == port && namesThisConsole(host, bound);
}

bool originAllowed(const std::string& origin, const std::string& hostHeader, const Address& bound, int port) {
    if (!bound.publicOrigin.empty() && normalOrigin(origin) == normalOrigin(bound.publicOrigin)) return true;
    const std::string scheme = "http://";
    if (origin.rfind(scheme, 0) != 0 || lower(origin.substr(scheme.size())) != lower(hostHeader)) return false;
    return hostAllowed(hostHeader, bound, port) && !namesPublicOrigin(hostHeader, bound.publicOrigin);
}

bool fetchSiteAllowed(const std::string& secFetchSite) {
    return secFetchSite.empty() || secFetchSite == "none" || secFetchSite == "same-origin";
}

bool parseOrigin(const std::string& text, std::string* why) {
    std::string rest;
    if (text.rfind("https://", 0) == 0)
        rest = text.substr(8);
    else if (text.rfind("http://", 0) == 0)
        rest = text.substr(7);
    else {
        *why = "expected http:// or https:// and a host, as in https://bbs.example.org";
        return false;
    }
    // The characters allowed below leave out '/', so even a trailing slash is refused.
    bool ok = !rest.empty() && rest.size() <= 255;
    for (char c : rest)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']');
    if (!ok) *why = "an origin is a scheme and a host (and a port), with no path: as in https://bbs.example.org";
    return ok;
}

std::string bearerToken(const std::string& authorizationHeader) {
    const std::string scheme = "Bearer ";
    // An empty result for any other scheme fails in tokenMatches, which refuses an empty token and
    // any difference in length.
    return authorizationHeader.rfind(scheme, 0) == 0 ? authorizationHeader.substr(scheme.size()) : std::string();
}

bool tokenMatches(const std::string& given, const std::string& token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length with no early exit; one unequal byte leaves a
    // bit set in diff.
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::optional<uint16_t> keyWordOf(const std::string& key) {
    // Exactly one byte after "char:", so a character of several UTF-8 bytes is not taken; it falls
    // through to the names and matches none.
    if (key.size() == 6 && key.rfind("char:", 0) == 0) {
        unsigned char c = static_cast<unsigned char>(key[5]);
        if (c < 32 || c > 126) return std::nullopt;
        return keyWordForChar(c);
    }
    struct Named {
        const char* name;
        uint16_t word;
    };
    static constexpr Named kNamed[] = {
        {"Enter", keyWord(scan::kEnter, 13)}, {"Backspace", keyWord(scan::kBackspace, 8)},
        {"Esc", keyWord(scan::kEsc, 27)},     {"F8", keyWord(scan::kF8, 0)},
        {"F10", keyWord(scan::kF10, 0)},      {"Home", keyWord(scan::kHome, 0)},
        {"End", keyWord(scan::kEnd, 0)},      {"PgDn", keyWord(scan::kPgDn, 0)},
        {"Up", keyWord(scan::kUp, 0)},        {"Down", keyWord(scan::kDown, 0)},
    };
    for (const Named& n : kNamed)
        if (key == n.name) return n.word;
    return std::nullopt;
}

}  // namespace morvath::web
