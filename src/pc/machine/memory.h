// 1 MiB of real-mode memory; the interrupt-vector table sits at 0000:0000.
#pragma once
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace morvath {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    uint32_t linear() const { return ((uint32_t(segment) << 4) + offset) & 0xFFFFF; }
    bool operator==(const FarPtr&) const = default;
};

class Memory {
public:
    static constexpr uint32_t kSize = 1u << 20;

    // Zeroed pages from the system, touched only when used.
    Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
        if (!bytes_) throw std::bad_alloc();
    }

    static constexpr uint32_t kVectorTableSize = 256 * 4;

    uint8_t read8(uint32_t addr) const { return bytes_[addr & (kSize - 1)]; }
    void write8(uint32_t addr, uint8_t v) {
        addr &= kSize - 1;
        bytes_[addr] = v;
        if (addr < kVectorTableSize && vectorWritten_) vectorWritten_(watcher_);
    }
    // Who is told of every write into the vector table (the machine keeps what
    // it found there). Every write goes through write8: place() is for the
    // BIOS data area, above the table.
    void watchVectors(void (*written)(void*), void* watcher) {
        vectorWritten_ = written;
        watcher_ = watcher;
    }
    uint16_t read16(uint32_t addr) const { return uint16_t(read8(addr) | (read8(addr + 1) << 8)); }
    void write16(uint32_t addr, uint16_t v) {
        write8(addr, v & 0xFF);
        write8(addr + 1, v >> 8);
    }

    // A byte's place, for a device that keeps a value in memory as the PC's own
    // do (the BIOS data area; never the vector table).
    uint8_t* place(uint32_t addr) { return bytes_.get() + (addr & (kSize - 1)); }

    uint8_t read8(FarPtr p) const { return read8(p.linear()); }
    void write8(FarPtr p, uint8_t v) { write8(p.linear(), v); }

    // Copies bytes in and out; addresses wrap at 1 MiB as on an 8086.
    void writeBytes(FarPtr p, const void* src, size_t n) {
        auto* s = static_cast<const uint8_t*>(src);
        for (size_t i = 0; i < n; ++i) write8(p.linear() + uint32_t(i), s[i]);
    }
    void readBytes(FarPtr p, void* dst, size_t n) const {
        auto* d = static_cast<uint8_t*>(dst);
        for (size_t i = 0; i < n; ++i) d[i] = read8(p.linear() + uint32_t(i));
    }
    // A NUL-ended string at p, at most max bytes.
    std::string readAsciiz(FarPtr p, size_t max = 256) const {
        std::string out;
        for (size_t i = 0; i < max; ++i) {
            uint8_t c = read8(p.linear() + uint32_t(i));
            if (c == 0) break;
            out.push_back(char(c));
        }
        return out;
    }

    // The table never wraps: one load, offset first as the 8086 stores it.
    FarPtr vector(uint8_t n) const {
        const uint8_t* v = bytes_.get() + n * 4u;
        return {uint16_t(v[2] | (v[3] << 8)), uint16_t(v[0] | (v[1] << 8))};
    }
    // The vector's four bytes as one number (segment high, offset low).
    uint32_t vectorWord(uint8_t n) const {
        // Offset then segment, little-endian as the PC keeps them: one load on this host.
        uint32_t word;
        std::memcpy(&word, bytes_.get() + n * 4u, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        return word;
    }
    void setVector(uint8_t n, FarPtr p) {
        write16(n * 4u, p.offset);
        write16(n * 4u + 2, p.segment);
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> bytes_;
    void (*vectorWritten_)(void*) = nullptr;
    void* watcher_ = nullptr;
};

}  // namespace morvath
