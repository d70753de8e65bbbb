#include "pc/bios/keyboard.h"

#include <cctype>

namespace morvath {

namespace {
constexpr uint16_t kZeroFlag = 0x0040;

// US-layout scan codes for printable characters, indexed by ASCII 32..126.
uint8_t scanForPrintable(uint8_t ch) {
    static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const uint8_t firstScan[] = {0x02, 0x10, 0x1E, 0x2B};
    static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    if (ch == ' ') return 0x39;
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (rows[r][i] == ch || shifted[r][i] == ch) return uint8_t(firstScan[r] + i);
        }
    }
    return 0;
}
}  // namespace

uint16_t keyWordForChar(uint8_t ch) {
    switch (ch) {
        case 27: return keyWord(scan::kEsc, 27);
        case 8: return keyWord(scan::kBackspace, 8);
        case 9: return keyWord(scan::kTab, 9);
        case 13: return keyWord(scan::kEnter, 13);
        default: break;
    }
    if (ch >= 1 && ch <= 26) return keyWord(scanForPrintable(uint8_t('a' + ch - 1)), ch);  // Ctrl-letter
    if (ch >= 32 && ch <= 126) return keyWord(scanForPrintable(ch), ch);
    return keyWord(0, ch);
}

BiosKeyboard::BiosKeyboard(Machine& machine) : machine_(machine) {}

void BiosKeyboard::install() {
    FarPtr p = machine_.installRoutine(Machine::kBiosSegment, [this](Regs& r) { service(r); });
    machine_.memory().setVector(0x16, p);
}

bool BiosKeyboard::push(uint16_t word) {
    if (!hasRoom()) return false;
    keys_.push_back(word);
    machine_.noteInput();
    return true;
}

void BiosKeyboard::service(Regs& r) {
    switch (r.ah()) {
        case 0x00:  // read a key, waiting for one
            while (keys_.empty()) machine_.idle();
            r.ax = keys_.front();
            keys_.pop_front();  // its arrival was the activity: no look came between
            break;
        case 0x01:  // peek: ZF set when no key waits
            if (keys_.empty()) {
                machine_.serviceDevices(false);
                // A loop that only looks gives its time slice away, until input
                // comes or the clock reaches its next second (all the door's
                // limits and its status clock count whole seconds).
                if (keys_.empty() && machine_.emptyLookMayWait()) machine_.idle(machine_.msToNextSecond());
            }
            if (keys_.empty()) {
                r.flags |= kZeroFlag;
            } else {
                r.flags &= uint16_t(~kZeroFlag);
                r.ax = keys_.front();
            }
            break;
        default:
            break;
    }
}

}  // namespace morvath
