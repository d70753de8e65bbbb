#include "viewer/showfile.h"

#include <array>
#include <cstring>

#include "console/status.h"
#include "core/output.h"
#include "core/paging.h"
#include "core/time_accounting.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"
#include "startup/access.h"

namespace morvath {

namespace {

constexpr int kBlockSize = 1024;
constexpr int16_t kCtrlK = 11, kCtrlX = 24;
const Text kClearScreen = "\x1b[2J";

bool isAbortKey(int16_t k) { return k == kCtrlK || k == kCtrlX; }

// The check for Ctrl-K and Ctrl-X between pieces. True when the display is to end.
bool abortKeyTyped(Door& d) {
    DoorSession& s = d.s;
    if (PEEKANY(d) == 0) return false;
    int16_t k = 0;
    if (int16_t(KEYHIT(d)) > 0) {
        k = READKEY(d);
        // With nonStop at 1 an ordinary key is used up and ends the check here, before the
        // caller's line is looked at.
        if (s.nonStop == 1 && !isAbortKey(k)) return false;
    }
    if (s.localMode == 0 && COMEMPTY(d) == 0) {
        k = COMGETC(d);  // the caller's byte decides over a key of the sysop's
        if (s.nonStop == 1 && !isAbortKey(k)) return false;
    }
    if (!isAbortKey(k)) return false;
    s.lineCount = 0;
    NEWLINE(d, 1);
    return true;
}

}  // namespace

namespace {

// The file to show (the ANSI one, NAMEG, for an ANSI caller when it is there),
// opened for records: its number, or 0 when there is none to show (the sysop
// hears of it once the session is over).
int openShown(Door& d, const Text& name) {
    Text shown = name;
    if (d.s.ansiGraphics == 1) {
        Text graphics = name + "G";
        if (ACCESS(d, graphics) == 0) shown = graphics;
    }
    // A file that is not there, or is gone since the test, is skipped (the caller
    // sees nothing of it).
    int file = 0;
    if (ACCESS(d, shown) == 0) {
        file = d.pc.dos.freeFileNumber();
        if (!d.pc.dos.openRecords(file, shown, d.s.nodeNumber != 0)) file = 0;
    }
    if (file == 0) d.notes.push_back("no news: " + shown + " cannot be read");
    return file;
}

// The file's first piece: '{' turns the pages off, '@' shows it without the
// page checks and abort keys; where it clears the screen, once.
void takeFirstPiece(DoorSession& s, Text& piece, size_t& clearAt) {
    clearAt = piece.find(kClearScreen);
    if (piece[0] == '{') {
        piece[0] = '\0';
        s.moreEnabled = 0;
    } else if (piece[0] == '@') {
        piece[0] = '\0';
        s.moreStyle = 2;
    } else {
        s.moreStyle = 1;
    }
}

enum class AfterPiece { Next, Restart, Stop };

// One piece (a line with its LF, or a block's rest): sent, shown on the local
// screen, then the page check and the abort keys.
AfterPiece showPiece(Door& d, Text& piece, size_t& clearAt, int16_t localOnEntry) {
    DoorSession& s = d.s;
    if (s.localMode == 0) COMPUTS(d, piece);
    if (clearAt != Text::npos) {
        piece.replace(clearAt, 4, 4, '\0');
        clearAt = Text::npos;
        CLRWIN(d);
    }
    setLocalMode(d, 1);
    DOOROUT(d, piece);
    setLocalMode(d, localOnEntry);

    if (piece.back() == '\n') MORECHK(d);
    if (s.redisplay != 0) {
        s.redisplay = 0;
        return AfterPiece::Restart;
    }
    if (s.moreStyle != 2 && abortKeyTyped(d)) return AfterPiece::Stop;
    return s.abortOutput != 0 ? AfterPiece::Stop : AfterPiece::Next;
}

}  // namespace

void SHOWFILE(Door& d, const Text& name) {
    DoorSession& s = d.s;
    Dos& dos = d.pc.dos;
    const int16_t localOnEntry = s.localMode;
    int file = openShown(d, name);
    if (file == 0) return;

    NEWLINE(d, 1);
    CLOCKUPD(d);

    // Blocks are counted in 32 bits, so a file past 32,767 blocks is still shown whole.
    int64_t size = dos.length(file);
    int32_t blocks = int32_t(size / kBlockSize);
    int lastLength = int(size % kBlockSize);
    if (lastLength > 0)
        ++blocks;
    else
        lastLength = kBlockSize;

    ANSIOUT(d, colour::kNormal);
    bool firstPieceSeen = false;
    size_t clearAt = Text::npos;
    s.abortOutput = 0;
    s.moreEnabled = 1;
    s.nonStop = 0;
    s.lineCount = 0;
    CURSOR(d, 0);

    std::array<uint8_t, kBlockSize> buffer;
    Text piece;
    AfterPiece after = AfterPiece::Next;
    for (int32_t block = 1; block <= blocks && after != AfterPiece::Stop && s.abortOutput == 0;) {
        int length = block == blocks ? lastLength : kBlockSize;
        int got = dos.readRecord(file, block, buffer.data());
        if (got < length) length = got;  // the file shrank while shown: show what is there
        if (length <= 0) break;
        after = AfterPiece::Next;
        for (int pos = 0; pos < length && after == AfterPiece::Next;) {
            const uint8_t* from = buffer.data() + pos;
            const void* lf = std::memchr(from, '\n', size_t(length - pos));
            int end = lf ? int(static_cast<const uint8_t*>(lf) - buffer.data()) + 1 : length;
            piece.assign(reinterpret_cast<const char*>(from), size_t(end - pos));
            pos = end;
            if (!firstPieceSeen) {
                firstPieceSeen = true;
                takeFirstPiece(s, piece, clearAt);
            }
            after = showPiece(d, piece, clearAt, localOnEntry);
        }
        block = after == AfterPiece::Restart ? 1 : block + 1;
    }

    dos.close(file);
    s.moreEnabled = 0;
    s.abortOutput = 0;
    STATUS(d, status_page::kCaller);
    CURSOR(d, 1);
    s.moreStyle = 0;
    s.redisplay = 0;
    NEWLINE(d, 1);
}

}  // namespace morvath
