// What the web console reads off a connection and out of the record directory,
// fed anything: a request's head, the query, the page's WebSocket frames, and a
// recording replayed. Nothing may crash or hang, and what is taken must keep
// to the caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/web/http_head.h"
#include "host/web/web_screens.h"
#include "host/web/websocket.h"

using namespace morvath::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    HttpHead head;
    size_t used = 0;
    HeadState s = parseHead(in, &head, &used);
    if (s == HeadState::Complete && (used > in.size() || used > kMaxHeadBytes || head.headers.size() > kMaxHeaders))
        std::abort();
    if (s == HeadState::Complete) (void)queryValue(head.query, "name");
    std::string frames = in;
    WsFrame f;
    for (;;) {
        size_t before = frames.size();
        FrameState fs = takeFrame(frames, &f);
        if (fs != FrameState::Complete) break;
        if (f.payload.size() > ws::kMaxClientPayload || frames.size() >= before) std::abort();
    }
    if (size < 4096) (void)replayJson(in);
    return 0;
}
