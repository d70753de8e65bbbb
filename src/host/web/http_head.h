// An HTTP/1.1 request's head as the web console reads it off a connection:
// the request line and the headers, under size caps, before anything of a body
// is read. A plain function of bytes, so a fuzz target can feed it anything.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace morvath::web {

constexpr size_t kMaxHeadBytes = 8192;  // request line and headers together
constexpr size_t kMaxHeaders = 64;

struct HttpHead {
    std::string method, path, query;  // path without the query; query without the '?'
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    // The header's value, or empty; the first of its name.
    std::string header(const std::string& lowerName) const;
    bool has(const std::string& lowerName) const;
    // What the request says of a body: a Content-Length above zero or any Transfer-Encoding.
    bool hasBody() const;
};

enum class HeadState { Incomplete, Complete, Bad, TooLarge };

// Reads the head at the front of in; on Complete, *head is filled and *used is
// its length (the blank line included). Incomplete past kMaxHeadBytes is TooLarge.
HeadState parseHead(const std::string& in, HttpHead* head, size_t* used);

// A query's value for name, its percent-escapes and '+' undone; empty when absent.
std::string queryValue(const std::string& query, const std::string& name);

}  // namespace morvath::web
