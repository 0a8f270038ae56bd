#pragma once
// What libass renders, as one layer over a YUV 4:2:0 picture: the images composed back to front into
// straight (not premultiplied) YUVA at the picture's resolution with its chroma cells worked out once,
// blended into a picture's planes, and the picture's area under it kept to be put back. Shared by the
// text subtitles and the on-screen display.
#include <cstdint>
#include <vector>

#include "loader/ass_decl.h"
#include "loader/av_api.h"
#include "support/av_ptr.h"

namespace vantor {

using TAssLibraryPtr = TAVPtr<ASS_Library, &ass::ass_library_done>;
using TAssRendererPtr = TAVPtr<ASS_Renderer, &ass::ass_renderer_done>;
using TAssTrackPtr = TAVPtr<ASS_Track, &ass::ass_free_track>;

// A library (made when `library` is empty) and a renderer with libass's messages discarded and the
// fonts found through fontconfig, "DejaVu Sans" where a style names a font that is not installed;
// false when libass could not make one. Any thread that owns the two.
bool start_ass_renderer(TAssLibraryPtr& library, TAssRendererPtr& renderer);

struct TAssLayer {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint8_t> Y, U, V, A;
  // The chroma cells (2x2 pixels of the picture, alpha-weighted means).
  int cx = 0, cy = 0, cw = 0, ch = 0;
  std::vector<std::uint8_t> CU, CV, CA;
};

// A picture's area (x and y even), with its three planes' bytes.
struct TPictureArea {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint8_t> Y, U, V;
};

// Lays the images libass gives, back to front, into one layer (w or h 0: nothing to draw).
void compose_ass_layer(TAssLayer& layer, const ASS_Image* images);
// Blends the layer into the planes of a w x h picture (chroma planes of (w + 1) / 2 x (h + 1) / 2).
void blend_ass_layer(const TAssLayer& layer, std::uint8_t* const planes[3], const int pitches[3], int w, int h);
// The area of a w x h picture under the layer, rounded out to whole chroma samples; false when the
// layer lies outside the picture.
bool ass_layer_area(const TAssLayer& layer, int w, int h, TPictureArea& area);
// Copies the picture's bytes in `area` into it, or (restore) back into the picture.
void copy_picture_area(TPictureArea& area, std::uint8_t* const planes[3], const int pitches[3], bool restore);

}  // namespace vantor
