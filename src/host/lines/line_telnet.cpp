/*
 * Separates a caller's data from the telnet commands mixed into it and answers option requests.
 * decode walks the input through a state machine, appending data bytes to one string and passing
 * each command with its option to negotiate, which appends any answer to another. The parser state
 * lives in the object, so a sequence may be split between calls at any byte. In the server role,
 * offers belongs before the caller's answers are decoded, because it marks the options as asked.
 */
#include "host/lines/line_telnet.h"

namespace morvath {

using namespace telnet;

namespace {
void put(std::string& out, uint8_t command, uint8_t option) {
    out.push_back(char(kIac));
    out.push_back(char(command));
    out.push_back(char(option));
}
}  // namespace

bool TelnetFilter::weDo(uint8_t option) {
    return option == kBinary || option == kEcho || option == kSuppressGoAhead;
}

// Echo is missing here though weDo has it: a caller's WILL ECHO is refused with DONT ECHO.
bool TelnetFilter::heMay(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

std::string TelnetFilter::offers() {
    std::string out;
    put(out, kWill, kEcho);
    put(out, kWill, kSuppressGoAhead);
    put(out, kDo, kSuppressGoAhead);
    put(out, kWill, kBinary);
    put(out, kDo, kBinary);
    // Asked lets negotiate take the caller's agreement as an answer. Left at No, a DO ECHO would
    // look like a new request and draw a second WILL ECHO.
    local_[kEcho] = local_[kSuppressGoAhead] = local_[kBinary] = State::Asked;
    remote_[kSuppressGoAhead] = remote_[kBinary] = State::Asked;
    return out;
}

// Option negotiation with the loop-free rule: answer only a change of state,
// never an agreement with what already holds.
void TelnetFilter::negotiate(uint8_t command, uint8_t option, std::string& replies) {
    if (role_ == Role::Passive) return;
    switch (command) {
        case kWill:
            if (!heMay(option)) {
                // The state stays No, so a repeated offer is refused each time: WILL 31 draws 255
                // 254 31.
                put(replies, kDont, option);
            } else if (remote_[option] == State::No) {
                remote_[option] = State::Yes;
                put(replies, kDo, option);
            } else {
                remote_[option] = State::Yes;  // the answer to our DO
            }
            break;
        case kWont:
            // Only an option that was on needs the change confirmed; from No or Asked, WONT is
            // silent.
            if (remote_[option] == State::Yes) put(replies, kDont, option);
            remote_[option] = State::No;  // a refusal of our DO needs no answer
            break;
        case kDo:
            if (!weDo(option)) {
                put(replies, kWont, option);
            } else if (local_[option] == State::No) {
                local_[option] = State::Yes;
                put(replies, kWill, option);
            } else {
                local_[option] = State::Yes;
            }
            break;
        case kDont:
            if (local_[option] == State::Yes) put(replies, kWont, option);
            local_[option] = State::No;
            break;
        default:
            break;
    }
}

void TelnetFilter::decode(const uint8_t* in, size_t n, std::string& data, std::string& replies) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        switch (mode_) {
            case Mode::AfterCr:
                mode_ = Mode::Data;
                // This break leaves the switch, not the loop, so the byte is dropped. Any other
                // byte falls through as data, so CR CR gives two CRs.
                if (b == 0 || b == '\n') break;  // CR NUL, CR LF: one CR, already given
                [[fallthrough]];
            case Mode::Data:
                if (b == kIac) {
                    mode_ = Mode::Iac;
                } else {
                    data.push_back(char(b));
                    if (b == '\r') mode_ = Mode::AfterCr;
                }
                break;
            case Mode::Iac:
                if (b == kIac) {
                    data.push_back(char(b));
                    mode_ = Mode::Data;
                } else if (b >= kWill && b <= kDont) {
                    // Kept in a member because the option byte may arrive only in the next call.
                    command_ = b;
                    mode_ = Mode::Option;
                } else if (b == kSb) {
                    mode_ = Mode::Sub;
                } else {
                    mode_ = Mode::Data;  // NOP, GA, AYT, BRK, ...: nothing for the door
                }
                break;
            case Mode::Option:
                negotiate(command_, b, replies);
                mode_ = Mode::Data;
                break;
            case Mode::Sub:
                if (b == kIac) mode_ = Mode::SubIac;
                break;
            case Mode::SubIac:
                if (b == kSe) {
                    mode_ = Mode::Data;
                } else if (b == kIac) {
                    mode_ = Mode::Sub;  // a doubled 255 inside the subnegotiation
                } else {
                    // A command where SE belonged: the subnegotiation was cut short.
                    mode_ = Mode::Iac;
                    // Steps back so the Iac state sees this byte again. At i = 0 the unsigned
                    // index wraps and the loop's ++i brings it back to 0.
                    --i;
                }
                break;
        }
    }
}

}  // namespace morvath
