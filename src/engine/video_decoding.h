#pragma once
// The video decoding thread, which fills the picture queue.

namespace vantor {

// Thread body; `arg` is the TVideoState. Started by the video stream's open.
int video_thread(void* arg);

}  // namespace vantor
