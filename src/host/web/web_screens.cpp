/*
 * Turns screens into JSON for the page, and recordings into a series of such screens. replayJson
 * walks a recording line by line: castEvent extracts the time and text, writeGlyphs feeds the text
 * to an AnsiConsole that draws on a TextScreen, and screenJson captures that screen whenever it
 * rested long enough. Console and screen live for the whole replay, so each frame builds on all
 * the output before it.
 */
#include "host/web/web_screens.h"

#include <cstdlib>

#include "host/control/control_client.h"
#include "pc/dos/ansi_console.h"

namespace morvath::web {

namespace {

// A JSON string's text (the asciicast event's third field), its escapes undone.
std::string jsonText(const std::string& line, size_t from, size_t* end) {
    std::string out;
    size_t i = from;
    for (; i < line.size() && line[i] != '"'; ++i) {
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        char e = line[++i];
        if (e == 'u' && i + 4 < line.size()) {
            unsigned cp = unsigned(std::strtoul(line.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
            out += utf8(char32_t(cp));
        } else {
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
    }
    *end = i;
    return out;
}

// An asciicast event's time and text ("o" events only); false for anything else.
bool castEvent(const std::string& line, double* t, std::string* text) {
    if (line.size() < 2 || line[0] != '[') return false;
    *t = std::strtod(line.c_str() + 1, nullptr);
    // The match is exact, with one space after the comma. It is six characters long, so q + 6 is
    // the first character of the text.
    size_t q = line.find("\"o\", \"");
    if (q == std::string::npos) return false;
    size_t end = 0;
    *text = jsonText(line, q + 6, &end);
    return true;
}

// UTF-8 back to the CP437 bytes the door sent, into the console.
void writeGlyphs(AnsiConsole& console, const std::string& text) {
    Utf8ToCp437 decode(true);
    // A negative result means no byte is ready to write yet, as in the middle of a multibyte
    // character.
    for (char c : text)
        if (int b = decode.take(static_cast<uint8_t>(c)); b >= 0) console.write(uint8_t(b));
}

}  // namespace

std::string replayJson(const std::string& cast) {
    TextScreen screen;
    AnsiConsole console(screen);
    std::string frames = "[";
    size_t count = 0;
    bool full = false;  // a frame more would pass a cap: the replay ends with the frames it has
    auto frame = [&](double at) {
        std::string one = std::string(count ? "," : "") + "{\"t\":" + std::to_string(at) +
                          ",\"screen\":" + screenJson(screen) + "}";
        // The extra 1 reserves room for the closing bracket, so the finished JSON stays within the
        // cap.
        if (count >= kMaxReplayFrames || frames.size() + one.size() + 1 > kMaxReplayJson) {
            full = true;
            return;
        }
        frames += one;
        ++count;
    };
    bool header = true;
    double last = 0;
    std::string text;
    for (size_t at = 0; at < cast.size() && !full;) {
        size_t nl = cast.find('\n', at);
        std::string line = cast.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? cast.size() : nl + 1;
        double t = 0;
        // The first line is skipped as the header without being examined. Other lines that are not
        // output events leave last alone, so they do not break up a rest.
        if (header || !castEvent(line, &t, &text)) {
            header = false;
            continue;
        }
        // The frame is taken before the new text is drawn and carries the time of the previous
        // output. With events at 1.00, 1.02 and 1.10, the first yields a blank frame at 0, the
        // second none, and the third a frame at 1.02 showing the first two.
        if (t - last >= 0.05) frame(last);  // the screen as it rested until now
        if (full) break;
        writeGlyphs(console, text);
        last = t;
    }
    // The last screen has no later event to trigger it. A recording without output events still
    // gives one blank frame at 0.
    if (!full) frame(last);
    return frames + "]";
}

std::string cp437Text(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += utf8(cp437ToUnicode(uint8_t(c)));
    return out;
}

std::string screenJson(const TextScreen& screen) {
    std::string out = "{\"rows\":[";
    for (int r = 0; r < TextScreen::kRows; ++r) {
        if (r) out += ',';
        out += '[';
        int c = 0;
        while (c < TextScreen::kCols) {
            uint8_t attr = screen.at(r, c).attr;
            std::string text;
            for (; c < TextScreen::kCols && screen.at(r, c).attr == attr; ++c)
                text += utf8(cp437ToUnicode(screen.at(r, c).ch));
            // Only the row's own opening bracket can be last here before the first run; later runs
            // follow a closing bracket and need the comma.
            if (out.back() != '[') out += ',';
            out += "[" + std::to_string(attr) + "," + jsonString(text) + "]";
        }
        out += ']';
    }
    out += "],\"cursor\":[" + std::to_string(screen.row()) + "," + std::to_string(screen.col()) + "," +
           (screen.cursorVisible() ? "1" : "0") + "]}";
    return out;
}

}  // namespace morvath::web
