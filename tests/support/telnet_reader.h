// The caller's half of telnet, as the tests read the door's side of a telnet
// line: data bytes out of the wire (IAC IAC as one 255), commands counted and
// dropped (the offers of a listening line among them). One decoder for all tests.
#pragma once
#include <cstdint>
#include <string>

namespace morvath::test {

class TelnetReader {
public:
    // True when b is a data byte (then in *data); commands and their options are not.
    bool take(uint8_t b, uint8_t* data) {
        switch (state_) {
            case State::Data:
                if (b != kIac) {
                    *data = b;
                    return true;
                }
                state_ = State::Iac;
                return false;
            case State::Iac:
                if (b == kIac) {
                    state_ = State::Data;
                    *data = b;
                    return true;
                }
                ++commands_;
                state_ = b == kSb ? State::Sub : (b >= kWill && b <= kDont) ? State::Option : State::Data;
                return false;
            case State::Option:
                state_ = State::Data;
                return false;
            case State::Sub:
                if (b == kIac) state_ = State::SubIac;
                return false;
            case State::SubIac:
                state_ = b == kSe ? State::Data : State::Sub;
                return false;
        }
        return false;
    }
    size_t commands() const { return commands_; }

private:
    static constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
    enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
    size_t commands_ = 0;
};

// The data bytes of a whole telnet capture.
inline std::string untelnet(const std::string& wire) {
    TelnetReader reader;
    std::string out;
    for (char c : wire) {
        uint8_t b;
        if (reader.take(uint8_t(c), &b)) out.push_back(char(b));
    }
    return out;
}

}  // namespace morvath::test
