#include "engine/tempo_change.h"

#include <algorithm>

#include "engine/audio_output.h"
#include "loader/av_api.h"

namespace vantor {

namespace {

int frame_bytes(const TVideoState* is) { return 2 * is->st_channels; }

// Takes everything the changer has ready into audio_buf2.
int take_ready(TVideoState* is) {
  const unsigned ready = soundtouch::soundtouch_numSamples(is->soundtouch);
  if (!ready) return 0;
  avutil::av_fast_malloc(&is->audio_buf2, &is->audio_buf2_size, std::size_t(ready) * frame_bytes(is));
  if (!is->audio_buf2) {
    audio_report(is, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  const unsigned got =
      soundtouch::soundtouch_receiveSamples_i16(is->soundtouch, reinterpret_cast<short*>(is->audio_buf2), ready);
  // Each frame taken out stands for `tempo` frames put in.
  is->st_held = std::max(0.0, is->st_held - got * is->st_tempo);
  return int(got) * frame_bytes(is);
}

}  // namespace

int tempo_change_put(TVideoState* is, const std::uint8_t* samples, int bytes, double speed, int serial,
                     double end_time) {
  const int channels = is->audio_tgt.channels;
  if (!is->soundtouch) {
    is->soundtouch = soundtouch::soundtouch_createInstance();
    if (!is->soundtouch) {
      audio_report(is, "soundtouch_createInstance() failed");
      return AVERROR(ENOMEM);
    }
    is->st_channels = channels;
    soundtouch::soundtouch_setChannels(is->soundtouch, unsigned(channels));
    is->st_sample_rate = is->audio_tgt.freq;
    soundtouch::soundtouch_setSampleRate(is->soundtouch, unsigned(is->audio_tgt.freq));
    is->st_tempo = speed;
    soundtouch::soundtouch_setTempo(is->soundtouch, float(speed));
  } else {
    if (is->st_channels != channels) {
      tempo_change_clear(is);  // what it holds has the old channel count
      soundtouch::soundtouch_setChannels(is->soundtouch, unsigned(is->st_channels = channels));
    }
    if (is->st_sample_rate != is->audio_tgt.freq)
      soundtouch::soundtouch_setSampleRate(is->soundtouch, unsigned(is->st_sample_rate = is->audio_tgt.freq));
    if (is->st_tempo != speed) {
      is->st_tempo = speed;
      soundtouch::soundtouch_setTempo(is->soundtouch, float(speed));
    }
  }
  if (is->st_active && is->st_serial != serial) tempo_change_clear(is);
  is->st_active = true;
  is->st_serial = serial;
  const int frames = bytes / frame_bytes(is);
  soundtouch::soundtouch_putSamples_i16(is->soundtouch, reinterpret_cast<const short*>(samples), unsigned(frames));
  is->st_held += frames;
  is->st_end_time = end_time;
  return take_ready(is);
}

int tempo_change_drain(TVideoState* is) {
  if (!is->soundtouch || !is->st_active) return 0;
  // The flush pads with silence until the held sound is out, and gives only as many frames as the
  // sound put in makes at its tempo.
  soundtouch::soundtouch_flush(is->soundtouch);
  const int size = take_ready(is);
  // Clearing also restarts the changer's count of the frames it owes, which the padding has raised.
  tempo_change_clear(is);
  return size;
}

void tempo_change_clear(TVideoState* is) {
  if (is->soundtouch) soundtouch::soundtouch_clear(is->soundtouch);
  is->st_active = false;
  is->st_held = 0;
}

double tempo_change_held(const TVideoState* is) {
  return is->st_active && is->st_sample_rate > 0 ? is->st_held / is->st_sample_rate : 0.0;
}

void tempo_change_free(TVideoState* is) {
  if (is->soundtouch && soundtouch::soundtouch_destroyInstance) soundtouch::soundtouch_destroyInstance(is->soundtouch);
  is->soundtouch = nullptr;
  is->st_active = false;
  is->st_serial = -1;
  is->st_held = 0;
}

}  // namespace vantor
