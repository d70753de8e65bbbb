// Telnet on the caller's line: what the caller sends, filtered; what the door
// answers when it took the call itself; what goes out.
#include <gtest/gtest.h>

#include "host/lines/line_telnet.h"

namespace morvath {
namespace {

using namespace telnet;

// Values come in as ints so that protocol constants, character literals and numbers such as 255
// can share one list; each is narrowed to one byte. Building by push_back keeps zero bytes, which
// a string made from a C literal would end at.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(char(v));
    return s;
}

// Both sides are std::string, so the length travels with the bytes and a NUL in the middle of a
// case is compared like any other byte.
struct DecodeCase {
    const char* name;
    std::string in;
    std::string data;
};

// A CR goes out at once and only the NUL or LF directly after it is dropped: "\r\r\n" gives two
// CRs, the second one taking the LF with it. A command in between breaks that pair, so in the last
// case the LF comes through. A command inside a subnegotiation ends it and is consumed itself,
// which leaves just the 'y'.
TEST(TelnetFilter, DecodesWhatTheCallerSends) {
    const DecodeCase cases[] = {
        {"plain bytes", "Hello", "Hello"},
        {"CR NUL is one CR", bytes({'a', 13, 0, 'b'}), "a\rb"},
        {"CR LF is one CR", "a\r\nb", "a\rb"},
        {"CR alone", "a\rb", "a\rb"},
        {"CR CR LF", "\r\r\n", "\r\r"},
        {"LF alone stays", "a\nb", "a\nb"},
        {"NUL alone stays", bytes({'a', 0, 'b'}), bytes({'a', 0, 'b'})},
        {"doubled 255 is one 255", bytes({'a', kIac, kIac, 'b'}), bytes({'a', 255, 'b'})},
        {"option commands go", bytes({'a', kIac, kWill, kEcho, 'b', kIac, kDo, 24, kIac, kWont, 31, kIac, kDont, 3}),
         "ab"},
        {"NOP and GA go", bytes({kIac, kNop, 'x', kIac, 249}), "x"},
        {"subnegotiation goes", bytes({'a', kIac, kSb, 31, 0, 80, 0, 24, kIac, kSe, 'b'}), "ab"},
        {"255 inside a subnegotiation", bytes({kIac, kSb, 24, kIac, kIac, 'x', kIac, kSe, 'y'}), "y"},
        {"subnegotiation cut short by a command", bytes({kIac, kSb, 24, 'x', kIac, kWill, 1, 'y'}), "y"},
        {"CR, then a command, then LF", bytes({13, kIac, kNop, 10}), "\r\n"},
    };
    for (const DecodeCase& c : cases) {
        // A filter carries state from byte to byte, so each case gets a new one; an unfinished
        // sequence can't spill into the next case.
        TelnetFilter f(TelnetFilter::Role::Passive);
        std::string data, replies;
        f.decode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), data, replies);
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_TRUE(replies.empty()) << c.name;  // a passed socket's options are the BBS's
    }
}

// The 17 input bytes are cut at all 18 places, the two ends included, where one of the reads is
// empty. Cut at 2, the CR and its NUL arrive in different calls; cut at 4, the doubled 255 does.
// The filter must remember where it was, and both calls must add to the same data string.
TEST(TelnetFilter, SequencesSplitAcrossReadsDecodeTheSame) {
    std::string in = bytes({'a', 13, 0, kIac, kIac, kIac, kSb, 1, 2, kIac, kSe, 13, 10, 'z', kIac, kDo, 1});
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        TelnetFilter f(TelnetFilter::Role::Passive);
        std::string data, replies;
        f.decode(reinterpret_cast<const uint8_t*>(in.data()), cut, data, replies);
        f.decode(reinterpret_cast<const uint8_t*>(in.data()) + cut, in.size() - cut, data, replies);
        EXPECT_EQ(data, bytes({'a', 13, 255, 13, 'z'})) << "cut at " << cut;
    }
}

TEST(TelnetFilter, ServerOffersBinaryGoAheadSuppressionAndEcho) {
    TelnetFilter f(TelnetFilter::Role::Server);
    // The comparison is byte for byte, so the order of the offers counts too. Echo is offered in
    // one direction only, while go-ahead suppression and binary are both offered (WILL) and
    // requested (DO).
    EXPECT_EQ(f.offers(), bytes({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kDo,
                                 kSuppressGoAhead, kIac, kWill, kBinary, kIac, kDo, kBinary}));
}

struct NegotiationCase {
    const char* name;
    std::string in;
    std::string replies;
};

// Answering only changes keeps two telnet ends from acknowledging each other forever. In the last
// case DONT echo merely declines the offer and gets no reply; the DO echo after it is a new
// request, so WILL echo goes back.
TEST(TelnetFilter, ServerAnswersOnlyChangesAndRefusesTheRest) {
    const NegotiationCase cases[] = {
        {"agreement to our offers: silence",
         bytes({kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead, kIac, kWill, kSuppressGoAhead, kIac, kDo, kBinary,
                kIac, kWill, kBinary}),
         ""},
        {"refusal of our offers: silence", bytes({kIac, kDont, kEcho, kIac, kWont, kBinary}), ""},
        {"unknown DO: WONT", bytes({kIac, kDo, 24}), bytes({kIac, kWont, 24})},
        {"unknown WILL: DONT", bytes({kIac, kWill, 31}), bytes({kIac, kDont, 31})},
        {"caller echo refused", bytes({kIac, kWill, kEcho}), bytes({kIac, kDont, kEcho})},
        {"WONT and DONT of what is off: silence", bytes({kIac, kWont, 31, kIac, kDont, 24}), ""},
        {"agreed, then switched off: acknowledged",
         bytes({kIac, kDo, kEcho, kIac, kDont, kEcho, kIac, kWill, kBinary, kIac, kWont, kBinary}),
         bytes({kIac, kWont, kEcho, kIac, kDont, kBinary})},
        {"switched off, then asked again: agreed", bytes({kIac, kDont, kEcho, kIac, kDo, kEcho}),
         bytes({kIac, kWill, kEcho})},
    };
    for (const NegotiationCase& c : cases) {
        TelnetFilter f(TelnetFilter::Role::Server);
        // The cases assume that the offers are already out, so they are made first and their bytes
        // dropped. Without them an agreement would be a fresh request.
        f.offers();
        std::string data, replies;
        f.decode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), data, replies);
        EXPECT_EQ(replies, c.replies) << c.name;
        EXPECT_TRUE(data.empty()) << c.name;
    }
}

// Each direction of an option has its own state. The caller's WILL binary settles the remote side,
// but our own WILL binary is still unanswered, so the local side stays off.
TEST(TelnetFilter, AgreedOptionsAreKept) {
    TelnetFilter f(TelnetFilter::Role::Server);
    f.offers();
    std::string in = bytes({kIac, kDo, kEcho, kIac, kWill, kBinary}), data, replies;
    f.decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, replies);
    EXPECT_TRUE(f.localEnabled(kEcho));
    EXPECT_TRUE(f.remoteEnabled(kBinary));
    EXPECT_FALSE(f.localEnabled(kBinary));  // still only offered
}

TEST(TelnetFilter, EncodeDoublesByte255Only) {
    std::string out;
    // A CR gets no NUL added and 254, though a telnet command byte, stays single: six bytes in,
    // seven out.
    for (int b : {97, 255, 13, 0, 10, 254}) TelnetFilter::encode(uint8_t(b), out);
    EXPECT_EQ(out, bytes({'a', 255, 255, 13, 0, 10, 254}));
}

}  // namespace
}  // namespace morvath
