#pragma once
// Line deinterlacing of planar YUV and grey pictures, for the decoder component and the player.
//
// The media libraries dropped their picture deinterlacer; this routine has the same effect: the lines
// of the top field are kept, and every line of the bottom field is rebuilt from its vertical
// neighbours with the filter (-1, 4, 2, 4, -1) / 8, which removes the combing of moving edges while
// keeping still detail sharp. It works on 8-bit planar formats (YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1 with
// limited or full range, and grey) whose width and height are multiples of 4.
#include <cstdint>

namespace vantor {

// Deinterlaces `src` (AVPixelFormat `pix_fmt`, width x height) into `dst`, which must hold a picture of
// the same format and size (the two may not overlap). Returns 0, or -1 for an unsupported format or
// size (nothing written then).
int deinterlace_picture(std::uint8_t* const dst[], const int dst_linesize[], const std::uint8_t* const src[],
                        const int src_linesize[], int pix_fmt, int width, int height);

}  // namespace vantor

struct AVFrame;

namespace vantor {

// Deinterlaces the decoded picture `src` into `dst`, whose planes are laid out in `buffer` (at least
// av_image_get_buffer_size(format, width, height, 1) bytes); `dst` carries `src`'s properties
// (format, size, stamps, picture type, aspect, colours) so it can stand in for it. Returns 0, or -1
// when the picture cannot be deinterlaced (`dst` is then not usable).
int deinterlace_frame(const AVFrame* src, AVFrame* dst, std::uint8_t* buffer);

}  // namespace vantor
