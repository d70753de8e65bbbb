// What the web console reads off a connection before it trusts anything: a
// request's head under its caps, the page's WebSocket frames, and the record
// directory's files as replays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/lines/recording.h"
#include "host/web/http_head.h"
#include "host/web/web_recordings.h"
#include "host/web/web_screens.h"
#include "host/web/websocket.h"
#include "pc/dos/ansi_console.h"
#include "support/test_door.h"

namespace morvath::web {
namespace {

// One HttpHead and one count are reused for the parses, good and bad alike, so a field left over
// from an earlier head would show up in a later check.
TEST(HttpHead, RequestsAsBrowsersSendThemAndWhatIsRefused) {
    HttpHead h;
    size_t used = 0;
    std::string get = "GET /replay?name=a%2Eb+c HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Empty:\r\n\r\nrest";
    ASSERT_EQ(parseHead(get, &h, &used), HeadState::Complete);
    // The count covers the head and its blank line only; the 4 bytes of "rest" behind it belong to
    // whatever follows the head.
    EXPECT_EQ(used, get.size() - 4);
    EXPECT_EQ(h.method, "GET");
    EXPECT_EQ(h.path, "/replay");
    EXPECT_EQ(queryValue(h.query, "name"), "a.b c");
    EXPECT_EQ(h.header("host"), "127.0.0.1:8080");
    EXPECT_TRUE(h.has("x-empty"));
    EXPECT_FALSE(h.hasBody());
    EXPECT_EQ(parseHead("GET / HTTP/1.1\nHost: x\n\n", &h, &used), HeadState::Complete) << "bare LF ends";

    // Incomplete and TooLarge differ only by size: an unfinished head may still grow until it
    // passes kMaxHeadBytes, and a finished one over that cap is refused too. Repeated Host,
    // Content-Length, Sec-Fetch-Site or Authorization is Bad, since two values would leave open
    // which one counts. The literal after \x01 is split because the b would otherwise be read as
    // another hex digit.
    struct Case {
        std::string head;
        HeadState state;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", HeadState::Incomplete},
        {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(kMaxHeadBytes, 'a'), HeadState::TooLarge},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n", HeadState::TooLarge},
        {"GET /  HTTP/1.1\r\n\r\n", HeadState::Bad},
        {"GET x HTTP/1.1\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/2.0\r\n\r\n", HeadState::Bad},
        {"G(T / HTTP/1.1\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\n folded\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nAuthorization: Bearer b\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nX: a\x01" "b\r\n\r\n", HeadState::Bad},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", HeadState::Bad},
        {"\r\n\r\n", HeadState::Bad},
    };
    // The label is cut to 60 characters so that a failing over-cap case doesn't print its whole
    // filler.
    for (const Case& c : cases) EXPECT_EQ(parseHead(c.head, &h, &used), c.state) << c.head.substr(0, 60);

    for (const char* body : {"Content-Length: 5", "Transfer-Encoding: chunked"}) {
        ASSERT_EQ(parseHead(std::string("POST / HTTP/1.1\r\n") + body + "\r\n\r\n", &h, &used), HeadState::Complete);
        EXPECT_TRUE(h.hasBody()) << body;
    }
    // A length of zero counts as no body however many digits spell it.
    ASSERT_EQ(parseHead("POST / HTTP/1.1\r\nContent-Length: 000\r\n\r\n", &h, &used), HeadState::Complete);
    EXPECT_FALSE(h.hasBody());
}

// Builds a frame as a browser sends it: first byte, length with the mask bit set, 4 mask bytes,
// then the payload XORed with them. lengthBytes 0 takes the 7-bit length when the payload is under
// 126 bytes, up to 2 forces the 16-bit form, and more forces the 64-bit one.
std::string masked(uint8_t first, const std::string& payload, size_t lengthBytes = 0) {
    std::string f(1, char(first));
    const char mask[4] = {1, 2, 3, 4};
    if (lengthBytes == 0 && payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else if (lengthBytes <= 2) {
        f += char(0x80 | 126);
        // High byte first: 300 goes out as 0x01 0x2C. Only the low 16 bits are written, so a
        // payload in this form must stay under 65536 bytes, and the over-cap case below relies on
        // kMaxClientPayload being less than 65535.
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    } else {
        f += char(0x80 | 127);
        for (int i = 7; i >= 0; --i) f += char((uint64_t(payload.size()) >> (i * 8)) & 0xFF);
    }
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

TEST(WebSocket, TheHandshakeAndThePagesFrames) {
    EXPECT_EQ(websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // the protocol's own example
    EXPECT_EQ(base64(sha1("")), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    EXPECT_TRUE(websocketKeyValid("dGhlIHNhbXBsZSBub25jZQ=="));
    // In turn: empty, padding missing, a character outside the base64 alphabet, and data after the
    // padding has begun.
    for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZ!==", "dGhlIHNhbXBsZSBub25jZQ=x"})
        EXPECT_FALSE(websocketKeyValid(bad)) << bad;

    // Three frames back to back, as one read may deliver them: text, ping, then text with a 16-bit
    // length. Each complete take removes its frame from the front of the buffer, which is why it
    // ends up empty.
    std::string in = masked(0x81, "take s1") + masked(0x89, "?") + masked(0x81, std::string(300, 'k'), 2);
    WsFrame f;
    ASSERT_EQ(takeFrame(in, &f), FrameState::Complete);
    EXPECT_EQ(f.opcode, ws::kText);
    EXPECT_EQ(f.payload, "take s1");
    ASSERT_EQ(takeFrame(in, &f), FrameState::Complete);
    EXPECT_EQ(f.opcode, ws::kPing);
    // The third frame is 308 bytes, 8 of header and 300 of payload, so 100 bytes hold its header
    // and 92 bytes of payload. The cut is made on a copy, leaving the whole frame for the next
    // take.
    std::string part = in.substr(0, 100);
    EXPECT_EQ(takeFrame(part, &f), FrameState::Incomplete);
    ASSERT_EQ(takeFrame(in, &f), FrameState::Complete);
    EXPECT_EQ(f.payload, std::string(300, 'k'));
    EXPECT_TRUE(in.empty());

    struct Case {
        std::string frame;
        const char* why;
    } refused[] = {
        {std::string("\x81\x03" "abc"), "unmasked"},
        {masked(0x01, "ab"), "a fragment"},
        {masked(0xC1, "ab"), "a reserved bit"},
        {masked(0x83, "ab"), "a reserved opcode"},
        {masked(0x89, std::string(126, 'p'), 2), "a control frame over 125 bytes"},
        {masked(0x81, std::string(ws::kMaxClientPayload + 1, 'x'), 2), "past the cap"},
        {masked(0x81, std::string(10, 'x'), 8).substr(0, 14), "a 64-bit length past the cap"},
    };
    // The 64-bit case keeps just the 14 header bytes, so the refusal must come from the announced
    // length, without waiting for payload. Byte 2 is the top byte of that length.
    for (Case& c : refused) {
        if (std::string(c.why) == "a 64-bit length past the cap") c.frame[2] = 0x7F;  // 2^62 and more
        EXPECT_EQ(takeFrame(c.frame, &f), FrameState::Bad) << c.why;
    }
    EXPECT_EQ(makeFrame(ws::kText, "hi"), std::string("\x81\x02hi"));
    // 70000 is 0x11170, too big for 16 bits, so the header is 2 bytes plus an 8-byte length. The
    // server's frames carry no mask bit. The expected string needs its explicit size because it
    // contains NULs.
    EXPECT_EQ(makeFrame(ws::kText, std::string(70000, 'z')).substr(0, 10),
              std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
}

TEST(Recordings, ParsedOnceWhileTheFileStaysTheSame) {
    test::TempDir dir;
    const std::string name = "20270102-100000-node1-JOHN_SMITH.cast";
    std::string head = "{\"version\": 2, \"width\": 80, \"height\": 25}\n";
    dir.write(name, head + "[0.1, \"o\", \"first\"]\n");
    // The same object serves both replays, so a result kept from the first would surface in the
    // second.
    Recordings r(dir.path());
    std::string why;
    std::string one = r.replay(name, &why);
    EXPECT_NE(one.find("first"), std::string::npos) << why;
    // The rewritten file is one event longer, so its size changes even if both writes get the same
    // timestamp.
    dir.write(name, head + "[0.1, \"o\", \"again\"]\n[0.2, \"o\", \"!\"]\n");  // the session went on
    std::string two = r.replay(name, &why);
    EXPECT_NE(two.find("again!"), std::string::npos) << "a file that changed is read again";
    EXPECT_EQ(r.replay("../" + name, &why), "");
    EXPECT_EQ(r.replay(".hidden.cast", &why), "");
    EXPECT_FALSE(plainCastName("a b.cast"));
    EXPECT_TRUE(plainCastName(name));
}

TEST(WebScreens, TextAsTheDoorShowsIt) {
    EXPECT_EQ(cp437Text("J\x9aRGEN"), "J\xc3\x9cRGEN");
    EXPECT_EQ(cp437Text("\x1b\x01\x7f"), "\xe2\x86\x90\xe2\x98\xba\xe2\x8c\x82") << "control bytes as their glyphs";
    // A recording's control pictures come back as the glyphs they were.
    std::string json = replayJson("{}\n[0.0, \"o\", \"A\xe2\x98\xba" "B\xe2\x96\xba" "C\\r\\nD\"]\n");
    EXPECT_NE(json.find("A\xe2\x98\xba" "B\xe2\x96\xba" "C"), std::string::npos) << json.substr(0, 300);
    // A quote right before D means it starts a text of its own instead of running on after C.
    EXPECT_NE(json.find("\"D"), std::string::npos) << "CR LF acted on";
}

// What the door sent, recorded and replayed, is what the door's own screen showed:
// every byte, NUL and the control bytes inside and outside an escape sequence too.
TEST(WebScreens, AReplayShowsWhatTheDoorsScreenShowed) {
    // In this stream ESC is followed by 0x1C rather than a bracket, so it also covers an escape
    // that opens no sequence.
    std::string every;
    for (int b = 0; b < 256; ++b) every += char(b);
    // Streams holding NULs are given a length, as a bare literal would end at the first one.
    const std::string streams[] = {
        std::string("A\x1b[\0QB", 6),
        std::string("\0\0X\x1b[1;\x00" "31mred\x1b[0m\r\n", 18),
        "\x1b[2J\x1b[5;10H\x01\x02\x7f\xff\xdb\xb0 end",
        every,
    };
    for (const std::string& sent : streams) {
        TextScreen shown;
        AnsiConsole door(shown);
        for (char c : sent) door.write(uint8_t(c));
        // The whole stream becomes a single event, while the door's console above gets it byte by
        // byte.
        std::string cast = "{}\n" + Recording::eventLine(0.0, reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
        std::string json = replayJson(cast);
        // The last "screen" value is the final state; 9 is the length of the key with its quotes
        // and colon.
        std::string last = json.substr(json.rfind("\"screen\":") + 9);
        last.pop_back();  // the frames' closing bracket
        last.pop_back();  // the frame's closing brace
        EXPECT_EQ(last, screenJson(shown)) << cast;
    }
}

// A replay holds at most its caps' frames and bytes, whichever comes first.
TEST(WebScreens, AReplayEndsAtItsCapsExactly) {
    auto frames = [](const std::string& json) {
        size_t n = 0;
        for (size_t at = json.find("{\"t\":"); at != std::string::npos; at = json.find("{\"t\":", at + 1)) ++n;
        return n;
    };
    // The first cast has tiny events and should run into the frame cap; the second has heavy ones
    // and should run into the byte cap first.
    std::string many = "{}\n", mottled = "{}\n";
    for (size_t i = 0; i < kMaxReplayFrames + 500; ++i) {
        std::string at = std::to_string(i) + ".0";
        many += "[" + at + ", \"o\", \"x\"]\n";
        // every cell its own colour, a frame of some 20 KB
        std::string cells = "\\u001b[H";
        // 2000 cells fill an 80 by 25 screen. Neighbours differ in colour, and adding i shifts the
        // pattern each frame: cell 0 is colour 30 in frame 0 and 31 in frame 1.
        for (int c = 0; c < 2000; ++c) cells += "\\u001b[3" + std::to_string((c + i) % 8) + "m#";
        mottled += "[" + at + ", \"o\", \"" + cells + "\"]\n";
    }
    std::string json = replayJson(many);
    EXPECT_EQ(frames(json), kMaxReplayFrames);
    // A closing bracket shows the array was finished within the cap, not cut off mid-frame.
    EXPECT_EQ(json.back(), ']');
    json = replayJson(mottled);
    EXPECT_LE(json.size(), kMaxReplayJson);
    // The slack of 64 KB is about three such frames, so stopping much earlier than necessary
    // fails.
    EXPECT_GT(json.size(), kMaxReplayJson - 64 * 1024) << "as many frames as fit";
    // Fewer frames than the cap proves that the bytes ended this replay.
    EXPECT_LT(frames(json), kMaxReplayFrames);
    EXPECT_EQ(json.back(), ']');
}

}  // namespace
}  // namespace morvath::web
