#pragma once
// The subtitle decoding thread, which fills the subtitle queue with rectangles ready to blend.

namespace vantor {

// Thread body; `arg` is the TVideoState. Started by the subtitle stream's open.
int subtitle_thread(void* arg);

}  // namespace vantor
