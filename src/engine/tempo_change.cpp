#include "engine/tempo_change.h"

#include <algorithm>

#include "engine/audio_output.h"
#include "engine/video_state.h"
#include "loader/av_api.h"

namespace vantor {

namespace {

int frame_bytes(const TVideoState* is) { return 2 * is->aout.st_channels; }

// Takes everything the changer has ready into audio_buf2.
int take_ready(TVideoState* is) {
  const unsigned ready = soundtouch::soundtouch_numSamples(is->aout.soundtouch);
  if (!ready) return 0;
  avutil::av_fast_malloc(&is->aout.audio_buf2, &is->aout.audio_buf2_size, std::size_t(ready) * frame_bytes(is));
  if (!is->aout.audio_buf2) {
    audio_report(is, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  const unsigned got =
      soundtouch::soundtouch_receiveSamples_i16(is->aout.soundtouch, reinterpret_cast<short*>(is->aout.audio_buf2), ready);
  // Each frame taken out stands for `tempo` frames put in.
  is->aout.st_held = std::max(0.0, is->aout.st_held - got * is->aout.st_tempo);
  return int(got) * frame_bytes(is);
}

}  // namespace

int tempo_change_put(TVideoState* is, const std::uint8_t* samples, int bytes, double speed, int serial,
                     double end_time) {
  const int channels = is->aout.audio_tgt.channels;
  if (!is->aout.soundtouch) {
    is->aout.soundtouch = soundtouch::soundtouch_createInstance();
    if (!is->aout.soundtouch) {
      audio_report(is, "soundtouch_createInstance() failed");
      return AVERROR(ENOMEM);
    }
    is->aout.st_channels = channels;
    soundtouch::soundtouch_setChannels(is->aout.soundtouch, unsigned(channels));
    is->aout.st_sample_rate = is->aout.audio_tgt.freq;
    soundtouch::soundtouch_setSampleRate(is->aout.soundtouch, unsigned(is->aout.audio_tgt.freq));
    is->aout.st_tempo = speed;
    soundtouch::soundtouch_setTempo(is->aout.soundtouch, float(speed));
  } else {
    if (is->aout.st_channels != channels) {
      tempo_change_clear(is);  // what it holds has the old channel count
      soundtouch::soundtouch_setChannels(is->aout.soundtouch, unsigned(is->aout.st_channels = channels));
    }
    if (is->aout.st_sample_rate != is->aout.audio_tgt.freq)
      soundtouch::soundtouch_setSampleRate(is->aout.soundtouch, unsigned(is->aout.st_sample_rate = is->aout.audio_tgt.freq));
    if (is->aout.st_tempo != speed) {
      is->aout.st_tempo = speed;
      soundtouch::soundtouch_setTempo(is->aout.soundtouch, float(speed));
    }
  }
  if (is->aout.st_active && is->aout.st_serial != serial) tempo_change_clear(is);
  is->aout.st_active = true;
  is->aout.st_serial = serial;
  const int frames = bytes / frame_bytes(is);
  soundtouch::soundtouch_putSamples_i16(is->aout.soundtouch, reinterpret_cast<const short*>(samples), unsigned(frames));
  is->aout.st_held += frames;
  is->aout.st_end_time = end_time;
  return take_ready(is);
}

int tempo_change_drain(TVideoState* is) {
  if (!is->aout.soundtouch || !is->aout.st_active) return 0;
  // The flush pads with silence until the held sound is out, and gives only as many frames as the
  // sound put in makes at its tempo.
  soundtouch::soundtouch_flush(is->aout.soundtouch);
  const int size = take_ready(is);
  // Clearing also restarts the changer's count of the frames it owes, which the padding has raised.
  tempo_change_clear(is);
  return size;
}

void tempo_change_clear(TVideoState* is) {
  if (is->aout.soundtouch) soundtouch::soundtouch_clear(is->aout.soundtouch);
  is->aout.st_active = false;
  is->aout.st_held = 0;
}

double tempo_change_held(const TVideoState* is) {
  return is->aout.st_active && is->aout.st_sample_rate > 0 ? is->aout.st_held / is->aout.st_sample_rate : 0.0;
}

void tempo_change_free(TVideoState* is) {
  if (is->aout.soundtouch && soundtouch::soundtouch_destroyInstance) soundtouch::soundtouch_destroyInstance(is->aout.soundtouch);
  is->aout.soundtouch = nullptr;
  is->aout.st_active = false;
  is->aout.st_serial = -1;
  is->aout.st_held = 0;
}

}  // namespace vantor
