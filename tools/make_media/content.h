// Synthetic picture and sound content, drawn from the facts in tests/support/media.h so that tests can
// check decoded output against them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <vector>

#include "support/media.h"

namespace vantor::make_media {

// An RGB24 frame of the given size (caller frees with av_frame_free).
AVFrame* NewRgbFrame(int width, int height);

// Fills `rgb` with `colour` and puts `counter` in the bars at the top.
void DrawPicture(AVFrame* rgb, test::Rgb colour, int counter);
// Frame `index` of a video running at `fps`: its segment colour and its index as the counter.
void DrawVideoFrame(AVFrame* rgb, int index, int fps);

// The sine frequencies of a file with `channels` channels (test::SineFrequency for each).
std::vector<double> StandardSines(int channels);
// Fills every channel c of `frame` with a sine of freqs[c] at test::kSineAmplitude, sample n of the
// stream being frame sample n - first_sample. Handles the interleaved and planar u8, s16, s32 and
// float formats.
void FillSines(AVFrame* frame, int64_t first_sample, const std::vector<double>& freqs);

// One bitmap subtitle event: an opaque white box with a black border at test::kSubtitleBox.
// The caller frees it with avsubtitle_free.
void MakeBoxSubtitle(AVSubtitle* subtitle);

}  // namespace vantor::make_media
