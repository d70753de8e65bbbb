// The telnet filter: the same data and the same replies whatever the read
// boundaries (the first byte of the input chooses how the rest is cut).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/lines/line_telnet.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t cut = data[0];
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    for (TelnetFilter::Role role : {TelnetFilter::Role::Passive, TelnetFilter::Role::Server}) {
        TelnetFilter whole(role), pieces(role);
        std::string d1, r1, d2, r2;
        whole.decode(in, n, d1, r1);
        size_t step = size_t(cut % 7) + 1;
        for (size_t i = 0; i < n; i += step) pieces.decode(in + i, std::min(step, n - i), d2, r2);
        if (d1 != d2 || r1 != r2) std::abort();
        if (d1.size() > n) std::abort();
        // Encoding the data and decoding it again gives the data back (CR is the
        // one byte telnet reads with its follower).
        std::string wire;
        for (unsigned char b : d1)
            if (b != '\r') TelnetFilter::encode(b, wire);
        TelnetFilter back(TelnetFilter::Role::Passive);
        std::string d3, r3;
        back.decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), d3, r3);
        std::string expect;
        for (unsigned char b : d1)
            if (b != '\r') expect.push_back(char(b));
        if (d3 != expect) std::abort();
    }
    return 0;
}
