// The web console's own request checks fed anything: the address given, Host and
// Origin headers, Authorization headers, key names. Nothing may crash, and what is
// let through must be what the console's own page sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/web/web_checks.h"

using namespace morvath::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find('\n');
    std::string first = in.substr(0, cut), second = cut == std::string::npos ? "" : in.substr(cut + 1);
    Address a;
    std::string why;
    if (parseAddress(first, &a, &why) && (a.port < 0 || a.port > 65535)) std::abort();
    Address bound;
    if (hostAllowed(first, bound, 8080) && first.find("8080") == std::string::npos) std::abort();
    if (originAllowed(first, second, bound, 8080) && (first.rfind("http://", 0) != 0 || !hostAllowed(second, bound, 8080)))
        std::abort();
    std::string token = bearerToken(first);
    (void)tokenMatches(token, second);
    if (auto word = keyWordOf(first); word && first.rfind("char:", 0) == 0 && first.size() != 6) std::abort();
    return 0;
}
