// The sysop's side of the control sockets, as --who, --attach and the web
// console share it: finding the sessions, and speaking to one without ever
// waiting on it for long.
#pragma once
#include <string>
#include <vector>

#include "host/control/control_socket.h"

namespace morvath {

// A session's socket and what it said of itself ("?" and "not answering" when
// it is alive but silent).
struct FoundSession {
    std::string path;
    SessionInfo info;
};
constexpr int kAnswerMs = 2000;  // a live session answers at once; this is plenty
// The running sessions in every place the sysop's side looks, by node. Sockets of
// sessions that died are removed. why says what could not be searched.
std::vector<FoundSession> findSessions(std::string* why);
// Sends all of s within timeoutMs on a non-blocking stream.
bool sendAll(int fd, const std::string& s, int timeoutMs = kAnswerMs);
// Reads up to the first newline within timeoutMs all told; what came after it
// stays in rest.
bool readLine(int fd, std::string* line, std::string* rest, int timeoutMs);
// utf8Text as a JSON string, quotes included.
std::string jsonString(const std::string& utf8Text);

}  // namespace morvath
