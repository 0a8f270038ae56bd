#pragma once
// The tempo changer (SoundTouch) between the resampler and the device. It is in the chain only while
// the playback speed is not 1.0, so that at 1.0 the device gets the decoded samples untouched. What it
// holds is never lost: it is given back when the stream ends and when the speed returns to 1.0, and
// dropped at a seek (sound from before a seek never plays after it). The audio clock subtracts what
// it holds (tempo_change_held).
//
// Threads: SDL's audio thread only (the device callback), like the rest of the audio output; the
// stream's close frees it after the device is closed. Its fields are the st_* fields of the audio
// output's part (TVideoState::aout, audio_output.h).
#include <cstdint>

#include "engine/video_state.h"

namespace vantor {

// Puts `bytes` of sound in the device's format (signed 16-bit, audio_tgt's channels) into the
// changer at tempo `speed`, creating it or changing its settings as needed. The sound is of serial
// `serial` and ends at media time `end_time`; the changer drops what it holds of another serial
// first. Then takes everything the changer has ready into audio_buf2. Returns the bytes taken (0
// while the changer is still filling) or a negative error (reported).
int tempo_change_put(TVideoState* is, const std::uint8_t* samples, int bytes, double speed, int serial,
                     double end_time);
// Gives back everything the changer holds, into audio_buf2, and takes it out of the chain. Returns
// the bytes given (0: it held nothing) or a negative error (reported).
int tempo_change_drain(TVideoState* is);
// Drops what the changer holds and takes it out of the chain.
void tempo_change_clear(TVideoState* is);
// Media seconds of sound the changer holds: put in and not yet taken out.
double tempo_change_held(const TVideoState* is);
// Frees the changer (the stream's close, once the callback can no longer run).
void tempo_change_free(TVideoState* is);

}  // namespace vantor
