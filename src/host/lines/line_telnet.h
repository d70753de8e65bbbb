// Telnet on a caller's line: commands and subnegotiations taken out of what the
// caller sends, CR NUL and CR LF read as one CR, byte 255 doubled on the way out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvath {

namespace telnet {
constexpr uint8_t kSe = 240, kNop = 241, kSb = 250, kWill = 251, kWont = 252, kDo = 253,
                  kDont = 254, kIac = 255;
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetFilter {
public:
    // Passive: the BBS negotiated the session before it handed the socket over;
    // the door answers nothing. Server: the door took the call itself and keeps
    // the options it offers (binary, suppress-go-ahead, its own echo), refusing the rest.
    enum class Role { Passive, Server };

    explicit TelnetFilter(Role role) : role_(role) {}

    // The server's opening offers: WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY.
    std::string offers();
    // Appends the caller's data bytes of in to data and the answers owed to replies.
    void decode(const uint8_t* in, size_t n, std::string& data, std::string& replies);
    // Appends b to out as it goes on the wire.
    static void encode(uint8_t b, std::string& out) {
        out.push_back(char(b));
        if (b == telnet::kIac) out.push_back(char(b));
    }

    // The state of an option on either side, for tests.
    bool localEnabled(uint8_t option) const { return local_[option] == State::Yes; }
    bool remoteEnabled(uint8_t option) const { return remote_[option] == State::Yes; }

private:
    enum class Mode : uint8_t { Data, AfterCr, Iac, Option, Sub, SubIac };
    enum class State : uint8_t { No, Yes, Asked };

    void negotiate(uint8_t command, uint8_t option, std::string& replies);
    static bool weDo(uint8_t option);     // options the door will perform itself
    static bool heMay(uint8_t option);    // options the door lets the caller perform

    Role role_;
    Mode mode_ = Mode::Data;
    uint8_t command_ = 0;
    std::array<State, 256> local_{};   // our side: WILL/WONT
    std::array<State, 256> remote_{};  // the caller's side: DO/DONT
};

}  // namespace morvath
