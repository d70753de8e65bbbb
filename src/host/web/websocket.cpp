/*
 * Implements the byte-level side of a WebSocket server. websocketKeyValid and websocketAccept
 * serve the handshake, the latter by way of sha1 and base64; afterwards takeFrame cuts client
 * frames off the front of a receive buffer and makeFrame wraps replies. No state is kept between
 * calls: a partly received frame simply stays in the caller's buffer, which takeFrame changes only
 * when it returns Complete.
 */
#include "host/web/websocket.h"

#include <array>

namespace morvath::web {

namespace {

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers use 1, 5 and
// 30.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

std::string sha1(const std::string& bytes) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = bytes;
    uint64_t bits = uint64_t(bytes.size()) * 8;
    // Padding makes the length a multiple of 64: one marker byte, zeros up to 56 modulo 64, then
    // the bit count in eight bytes, high byte first. The 60 bytes hashed for a handshake become
    // 61, then 120, then 128, so two blocks.
    m += char(0x80);
    while (m.size() % 64 != 56) m += char(0);
    for (int i = 7; i >= 0; --i) m += char((bits >> (i * 8)) & 0xFF);
    for (size_t block = 0; block < m.size(); block += 64) {
        std::array<uint32_t, 80> w{};
        // The casts to uint8_t keep bytes of 0x80 and above from being sign-extended over the rest
        // of the word.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(uint8_t(m[block + i * 4])) << 24 | uint32_t(uint8_t(m[block + i * 4 + 1])) << 16 |
                   uint32_t(uint8_t(m[block + i * 4 + 2])) << 8 | uint32_t(uint8_t(m[block + i * 4 + 3]));
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            uint32_t t = rotl(a, 5) + f + e + k + w[i];
            // The order matters: each variable takes its neighbour's old value before that
            // neighbour is overwritten, and t was computed from all five beforehand.
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::string out;
    for (uint32_t v : h)
        for (int i = 3; i >= 0; --i) out += char((v >> (i * 8)) & 0xFF);
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int k = 3; k >= 0; --k) out += kDigits[(v >> (k * 6)) & 63];
    }
    // One or two bytes left over still give four characters, padded with equals signs. The single
    // byte "M" (0x4D) gives digits 19 and 16, so "TQ=="; a 20-byte digest leaves two over and ends
    // in one sign.
    if (size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (rest > 1 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += rest > 1 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string websocketAccept(const std::string& key) {
    return base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

// Sixteen bytes encode as five full groups plus one byte, hence 22 digits and two equals signs.
bool websocketKeyValid(const std::string& key) {
    if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
    for (size_t i = 0; i < 22; ++i) {
        char c = key[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    return true;
}

FrameState takeFrame(std::string& in, WsFrame* frame) {
    if (in.size() < 2) return FrameState::Incomplete;
    uint8_t b0 = uint8_t(in[0]), b1 = uint8_t(in[1]);
    bool fin = b0 & 0x80, masked = b1 & 0x80;
    uint8_t opcode = b0 & 0x0F;
    bool control = opcode & 0x08;
    // These checks need only the first two bytes, so a bad frame is refused without waiting for
    // the rest of it.
    if ((b0 & 0x70) || !masked || !fin) return FrameState::Bad;
    if (opcode != ws::kText && opcode != ws::kBinary && opcode != ws::kClose && opcode != ws::kPing &&
        opcode != ws::kPong)
        return FrameState::Bad;
    uint64_t length = b1 & 0x7F;
    size_t at = 2;
    // Up to 125 the length is in the second byte itself; 126 and 127 announce two or eight further
    // bytes, high byte first. After 126, the bytes 0x01 0x00 mean 256.
    if (length == 126) {
        if (in.size() < 4) return FrameState::Incomplete;
        length = uint64_t(uint8_t(in[2])) << 8 | uint8_t(in[3]);
        at = 4;
    } else if (length == 127) {
        if (in.size() < 10) return FrameState::Incomplete;
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | uint8_t(in[2 + i]);
        at = 10;
    }
    // The limit is tested before the length is used in a sum, so a huge claimed length can neither
    // overflow at + 4 + length nor keep the caller buffering.
    if ((control && length > 125) || length > ws::kMaxClientPayload) return FrameState::Bad;
    if (in.size() < at + 4 + length) return FrameState::Incomplete;
    // mask points into in, so the unmasking has to finish before the erase below; payload is
    // already a copy.
    const char* mask = in.data() + at;
    std::string payload = in.substr(at + 4, size_t(length));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
    in.erase(0, at + 4 + size_t(length));
    frame->opcode = opcode;
    frame->payload = std::move(payload);
    return FrameState::Complete;
}

// 0x80 marks the frame as final, so each message goes out as one frame. A payload of 125 bytes has
// a two-byte header, 126 bytes a four-byte one, and 65536 bytes a ten-byte one.
std::string makeFrame(uint8_t opcode, const std::string& payload) {
    std::string out(1, char(0x80 | opcode));
    uint64_t n = payload.size();
    if (n < 126) {
        out += char(n);
    } else if (n <= 0xFFFF) {
        out += char(126);
        out += char(n >> 8);
        out += char(n & 0xFF);
    } else {
        out += char(127);
        for (int i = 7; i >= 0; --i) out += char((n >> (i * 8)) & 0xFF);
    }
    return out + payload;
}

}  // namespace morvath::web
