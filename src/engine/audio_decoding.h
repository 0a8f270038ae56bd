#pragma once
// The audio decoding thread, which fills the sample queue for the device callback.

namespace vantor {

// Thread body; `arg` is the TVideoState. Started by the audio stream's open.
int audio_thread(void* arg);

}  // namespace vantor
