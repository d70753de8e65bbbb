// The WebSocket protocol as the web console speaks it with its page: the
// handshake's answer, the client's frames read (masked, small, checked) and the
// console's frames made. Plain functions of bytes, so a fuzz target can feed
// them anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvath::web {

namespace ws {
constexpr uint8_t kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;
constexpr size_t kMaxClientPayload = 4096;  // nothing the page sends is longer
}  // namespace ws

// Sec-WebSocket-Accept for the client's Sec-WebSocket-Key.
std::string websocketAccept(const std::string& key);
// The key is what a client makes: 16 bytes in base64.
bool websocketKeyValid(const std::string& key);

struct WsFrame {
    uint8_t opcode = 0;
    std::string payload;  // unmasked
};
enum class FrameState { Incomplete, Complete, Bad };
// The first whole frame of in, taken off its front. Bad: unmasked, fragmented, a
// reserved bit or opcode, a control frame over 125 bytes, a payload past
// ws::kMaxClientPayload. The page sends only whole text messages, so a
// fragment is refused too.
FrameState takeFrame(std::string& in, WsFrame* frame);
// A frame of the console's (never masked).
std::string makeFrame(uint8_t opcode, const std::string& payload);

// SHA-1 of the bytes (the handshake's digest), and base64.
std::string sha1(const std::string& bytes);
std::string base64(const std::string& bytes);

}  // namespace morvath::web
