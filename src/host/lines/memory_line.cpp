/*
 * Moves bytes between the in-memory caller and the UART without blocking: both calls may handle
 * fewer bytes than asked.
 */
#include "host/lines/memory_line.h"

#include <algorithm>

namespace morvath {

size_t MemoryLine::read(uint8_t* buf, size_t n) {
    ++reads_;
    size_t k = std::min(n, input_.size());
    std::copy_n(input_.begin(), k, buf);
    input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(k));
    return k;
}

size_t MemoryLine::write(const uint8_t* buf, size_t n) {
    // Must precede reopen, which rewinds the window and would lose bytes stored there.
    absorb();
    reopen();
    if (!carrier_) return n;  // the caller has gone: bytes fall on the floor
    size_t k = std::min(n, room_);
    sent_.append(reinterpret_cast<const char*>(buf), k);
    if (room_ != std::numeric_limits<size_t>::max()) room_ -= k;
    return k;
}

}  // namespace morvath
