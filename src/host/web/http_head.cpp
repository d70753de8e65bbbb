/*
 * Parses the head of an HTTP/1.x request from the bytes received so far, and picks decoded values
 * out of a query string. parseHead looks for the blank line, splits the text before it into lines
 * and checks the request line and then each header, storing names in lower case for the HttpHead
 * lookups. Its output arguments are written only on Complete; on Incomplete the caller can try
 * again with more bytes.
 */
#include "host/web/http_head.h"

#include <string_view>

namespace morvath::web {

namespace {

// The characters HTTP allows in a token, here methods and header names. The ranges are spelled
// out, so the locale has no say.
bool tokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A string of blanks only has no first character to keep and gives an empty one.
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The lines of the head (without their ends), up to the blank one; false when a
// byte no head may hold is there.
bool splitLines(const std::string& head, std::vector<std::string>* lines) {
    size_t at = 0;
    while (at < head.size()) {
        size_t nl = head.find('\n', at);
        // Without a newline the length is huge and substr stops at the end of the text.
        std::string line = head.substr(at, nl - at);
        // Just one CR is taken off; another one in the line counts as a control byte and fails the
        // head.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (char c : line)
            if ((c >= 0 && c < 0x20 && c != '\t') || c == 0x7F) return false;
        lines->push_back(line);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// lowerName must be in lower case already. A missing header and an empty one both give an empty
// string; has() tells them apart.
std::string HttpHead::header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return {};
}

bool HttpHead::has(const std::string& lowerName) const {
    for (const auto& h : headers)
        if (h.first == lowerName) return true;
    return false;
}

// A length of "0" or "000" means no body; parseHead has made sure that the value holds digits
// only.
bool HttpHead::hasBody() const {
    if (has("transfer-encoding")) return true;
    std::string length = header("content-length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

HeadState parseHead(const std::string& in, HttpHead* head, size_t* used) {
    size_t end = in.find("\r\n\r\n"), endLen = 4;
    // The earlier of the two endings wins, so a later CR LF pair in the body cannot stretch the
    // head.
    if (size_t lf = in.find("\n\n"); lf != std::string::npos && (end == std::string::npos || lf < end)) {
        end = lf;
        endLen = 2;
    }
    if (end == std::string::npos) return in.size() > kMaxHeadBytes ? HeadState::TooLarge : HeadState::Incomplete;
    // The limit is tested again because an overlong head may arrive complete in one go.
    if (end + endLen > kMaxHeadBytes) return HeadState::TooLarge;
    std::vector<std::string> lines;
    // One byte past end takes in the CR or LF that closes the last line, which splitLines removes.
    // The extra line allowed is the request line.
    if (!splitLines(in.substr(0, end + 1), &lines) || lines.empty() || lines.size() > kMaxHeaders + 1)
        return HeadState::Bad;

    HttpHead h;
    const std::string& first = lines[0];
    size_t sp1 = first.find(' '), sp2 = sp1 == std::string::npos ? sp1 : first.find(' ', sp1 + 1);
    // Exactly two spaces are accepted: "GET /a?b=1 HTTP/1.1" has them at 3 and 10, which gives the
    // method, the target "/a?b=1" and the version.
    if (sp2 == std::string::npos || first.find(' ', sp2 + 1) != std::string::npos) return HeadState::Bad;
    h.method = first.substr(0, sp1);
    std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1), version = first.substr(sp2 + 1);
    if (h.method.empty() || version.rfind("HTTP/1.", 0) != 0 || version.size() != 8 || target.empty() ||
        target[0] != '/')
        return HeadState::Bad;
    for (char c : h.method)
        if (!tokenChar(c)) return HeadState::Bad;
    size_t q = target.find('?');
    // Path and query are kept as sent, with percent escapes still in them.
    h.path = target.substr(0, q);
    if (q != std::string::npos) h.query = target.substr(q + 1);

    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos) return HeadState::Bad;  // a folded line too
        std::string name = lower(line.substr(0, colon));
        // Also refuses a blank before the colon, as in "Host : x".
        for (char c : name)
            if (!tokenChar(c)) return HeadState::Bad;
        std::string value = trimmed(line.substr(colon + 1));
        // One of each that says where to or how long: two would be read two ways.
        bool once = name == "host" || name == "content-length" || name == "origin" || name == "sec-fetch-site" ||
                    name == "authorization" || name == "sec-websocket-key" || name == "upgrade";
        // Names are in lower case by now, so "Host" and "HOST" count as the same. Other headers
        // may repeat and keep their order.
        if (once && h.has(name)) return HeadState::Bad;
        h.headers.emplace_back(std::move(name), std::move(value));
    }
    std::string length = h.header("content-length");
    // Eighteen digits fit in a signed 64-bit number, so a later conversion to one cannot overflow.
    if (!length.empty() && (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos))
        return HeadState::Bad;
    *head = std::move(h);
    *used = end + endLen;
    return HeadState::Complete;
}

// The first part with the name wins, and the name is compared undecoded. In "a=1&b=x%41+y" b gives
// "xA y". A missing name and an empty value look the same.
std::string queryValue(const std::string& query, const std::string& name) {
    size_t at = 0;
    while (at <= query.size()) {
        size_t amp = query.find('&', at);
        std::string part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        size_t eq = part.find('=');
        if (part.substr(0, eq) == name) {
            std::string raw = eq == std::string::npos ? std::string() : part.substr(eq + 1), out;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    out += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 &&
                           hexDigit(raw[i + 2]) >= 0) {
                    out += char(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
                    i += 2;
                } else {
                    // A percent sign without two hex digits after it stays as it is: "50%" remains
                    // "50%".
                    out += raw[i];
                }
            }
            return out;
        }
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return {};
}

}  // namespace morvath::web
