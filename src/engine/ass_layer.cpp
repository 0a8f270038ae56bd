// The layer of what libass renders over a YUV 4:2:0 picture: composing, blending, and the area under it.
#include "engine/ass_layer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantor {

namespace {

// libass reports font lookups and parse details on every track; the pack's log would fill with them,
// and logging here could wait for the main thread while a caller's lock is held.
void discard_message(int, const char*, va_list, void*) {}

// The family libass asks fontconfig for when a style names a font that is not installed: Debian's
// fonts-dejavu-core provides it.
constexpr const char* kDefaultFontFamily = "DejaVu Sans";

}  // namespace

// A library already held is reused, while the renderer is replaced on each call. After false the
// library may still be set, so a later call can try again with it.
bool start_ass_renderer(TAssLibraryPtr& library, TAssRendererPtr& renderer) {
  if (!library) library.reset(ass::ass_library_init());
  if (!library) return false;
  // Set before the renderer is made, so that messages from its start are discarded too.
  ass::ass_set_message_cb(library.get(), discard_message, nullptr);
  renderer.reset(ass::ass_renderer_init(library.get()));
  if (!renderer) return false;
  ass::ass_set_fonts(renderer.get(), nullptr, kDefaultFontFamily, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  return true;
}

namespace {

void rgb_to_yuv(int r, int g, int b, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v) {
  // BT.601, limited range: the pictures' own conversion into the overlay.
  y = std::uint8_t(std::clamp((66 * r + 129 * g + 25 * b + 128) / 256 + 16, 0, 255));
  // The weights of each chroma line add up to 0, so any grey gives exactly 128. White gives luma
  // 56228 / 256 + 16 = 235.
  u = std::uint8_t(std::clamp((-38 * r - 74 * g + 112 * b + 128) / 256 + 128, 0, 255));
  v = std::uint8_t(std::clamp((112 * r - 94 * g - 18 * b + 128) / 256 + 128, 0, 255));
}

// Adding 127 rounds to nearest; a = 0 leaves dst as it is and a = 255 gives src exactly.
inline std::uint8_t mix(int dst, int src, int a) { return std::uint8_t((dst * (255 - a) + src * a + 127) / 255); }

}  // namespace

// Works in three passes: the box around all images, the images blended into it at full resolution,
// then the chroma cells derived from the finished pixels.
void compose_ass_layer(TAssLayer& c, const ASS_Image* images) {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (const ASS_Image* img = images; img; img = img->next) {
    if (img->w <= 0 || img->h <= 0) continue;
    x0 = std::min(x0, img->dst_x), y0 = std::min(y0, img->dst_y);
    x1 = std::max(x1, img->dst_x + img->w), y1 = std::max(y1, img->dst_y + img->h);
  }
  // Also catches an empty list, where the bounds still hold their start values. Only w and h are
  // cleared; the planes and the chroma fields keep the last layer's contents, so w and h must be
  // tested before those are used.
  if (x0 >= x1 || y0 >= y1) {
    c.w = c.h = 0;
    return;
  }
  c.x = x0, c.y = y0, c.w = x1 - x0, c.h = y1 - y0;
  const std::size_t n = std::size_t(c.w) * c.h;
  c.Y.assign(n, 0), c.U.assign(n, 128), c.V.assign(n, 128), c.A.assign(n, 0);
  for (const ASS_Image* img = images; img; img = img->next) {
    if (img->w <= 0 || img->h <= 0) continue;
    std::uint8_t y, u, v;
    rgb_to_yuv(int(img->color >> 24), int((img->color >> 16) & 0xFF), int((img->color >> 8) & 0xFF), y, u, v);
    // The low byte of a libass colour is transparency, so 0 there means fully opaque.
    const int opacity = 255 - int(img->color & 0xFF);
    for (int j = 0; j < img->h; j++) {
      const unsigned char* src = img->bitmap + std::ptrdiff_t(j) * img->stride;
      const std::size_t row = std::size_t(img->dst_y - c.y + j) * c.w + (img->dst_x - c.x);
      for (int i = 0; i < img->w; i++) {
        const int a = (src[i] * opacity + 127) / 255;
        if (!a) continue;
        const std::size_t k = row + i;
        // Straight-alpha "over": what lies below keeps the share the new image leaves free. With a
        // = 128 over an opaque pixel, below is 127 and out 255, so the colours mix 128 to 127.
        // Skipping a = 0 above keeps out from being 0 in the divisions.
        const int below = c.A[k] * (255 - a) / 255;
        const int out = a + below;
        c.Y[k] = std::uint8_t((y * a + c.Y[k] * below) / out);
        c.U[k] = std::uint8_t((u * a + c.U[k] * below) / out);
        c.V[k] = std::uint8_t((v * a + c.V[k] * below) / out);
        c.A[k] = std::uint8_t(out);
      }
    }
  }
  // Cells follow the picture's even grid, not the layer's corner: x = 3 and w = 2 cover pixels 3
  // and 4, which lie in cells 1 and 2, so cw is 2. The shift rounds down for negative positions as
  // well, where a division would round towards zero.
  c.cx = c.x >> 1, c.cy = c.y >> 1;
  c.cw = ((c.x + c.w - 1) >> 1) - c.cx + 1, c.ch = ((c.y + c.h - 1) >> 1) - c.cy + 1;
  const std::size_t cn = std::size_t(c.cw) * c.ch;
  c.CU.assign(cn, 128), c.CV.assign(cn, 128), c.CA.assign(cn, 0);
  for (int j = 0; j < c.ch; j++)
    for (int i = 0; i < c.cw; i++) {
      int sa = 0, su = 0, sv = 0;
      const int px = 2 * (c.cx + i), py = 2 * (c.cy + j);
      for (int y = std::max(py, c.y); y < std::min(py + 2, c.y + c.h); y++)
        for (int x = std::max(px, c.x); x < std::min(px + 2, c.x + c.w); x++) {
          const std::size_t k = std::size_t(y - c.y) * c.w + (x - c.x);
          // Weighting by alpha keeps the neutral 128 of empty pixels from washing out the colour
          // at the edges.
          sa += c.A[k], su += c.A[k] * c.U[k], sv += c.A[k] * c.V[k];
        }
      if (!sa) continue;
      const std::size_t k = std::size_t(j) * c.cw + i;
      // The colour is divided by the alpha present, but the alpha by all four pixels, even those
      // beyond the layer: one opaque pixel in a cell gives its own colour at alpha 255 / 4 = 63.
      c.CU[k] = std::uint8_t(su / sa), c.CV[k] = std::uint8_t(sv / sa), c.CA[k] = std::uint8_t(sa / 4);
    }
}

void blend_ass_layer(const TAssLayer& c, std::uint8_t* const planes[3], const int pitches[3], int w, int h) {
  const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
  const int x1 = std::min(c.x + c.w, w), y1 = std::min(c.y + c.h, h);
  if (x0 >= x1 || y0 >= y1) return;
  for (int y = y0; y < y1; y++) {
    std::uint8_t* d = planes[0] + std::ptrdiff_t(y) * pitches[0];
    // Subtracting c.x lets the picture's x index the layer directly. The unsigned value may wrap
    // below zero here; adding x, which is at least c.x, brings it back into range.
    const std::size_t row = std::size_t(y - c.y) * c.w - c.x;
    for (int x = x0; x < x1; x++)
      if (const int a = c.A[row + x]) d[x] = mix(d[x], c.Y[row + x], a);
  }
  // The bounds are clipped to the picture, so plain division matches the shifts used for the
  // cells. The last row is included: y1 = 5 reaches chroma row 2, the third of (5 + 1) / 2.
  for (int cy = y0 / 2; cy <= (y1 - 1) / 2; cy++) {
    std::uint8_t* du = planes[1] + std::ptrdiff_t(cy) * pitches[1];
    std::uint8_t* dv = planes[2] + std::ptrdiff_t(cy) * pitches[2];
    const std::size_t row = std::size_t(cy - c.cy) * c.cw - c.cx;
    for (int cx = x0 / 2; cx <= (x1 - 1) / 2; cx++)
      if (const int a = c.CA[row + cx]) {
        du[cx] = mix(du[cx], c.CU[row + cx], a);
        dv[cx] = mix(dv[cx], c.CV[row + cx], a);
      }
  }
}

bool ass_layer_area(const TAssLayer& c, int w, int h, TPictureArea& area) {
  // Only the start is rounded to even; an odd end is covered by the rounding up in
  // copy_picture_area. A layer at x = 3 with w = 2 gives x = 2 and w = 3, hence chroma columns 1
  // and 2, the same ones the blend touches.
  const int x0 = std::max(c.x, 0) & ~1, y0 = std::max(c.y, 0) & ~1;
  const int x1 = std::min(c.x + c.w, w), y1 = std::min(c.y + c.h, h);
  if (c.w <= 0 || c.h <= 0 || x1 <= x0 || y1 <= y0) return false;
  area.x = x0, area.y = y0, area.w = x1 - x0, area.h = y1 - y0;
  return true;
}

// Save before blending and restore afterwards, with the area's position and size unchanged in
// between: a restore sizes nothing and relies on the stores left by the save.
void copy_picture_area(TPictureArea& s, std::uint8_t* const planes[3], const int pitches[3], bool restore) {
  const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
  if (!restore) {
    s.Y.resize(std::size_t(s.w) * s.h);
    s.U.resize(std::size_t(cw) * ch);
    s.V.resize(std::size_t(cw) * ch);
  }
  for (int j = 0; j < s.h; j++) {
    std::uint8_t* p = planes[0] + std::ptrdiff_t(s.y + j) * pitches[0] + s.x;
    std::uint8_t* q = s.Y.data() + std::size_t(j) * s.w;
    restore ? std::memcpy(p, q, s.w) : std::memcpy(q, p, s.w);
  }
  for (int k = 1; k <= 2; k++) {
    std::vector<std::uint8_t>& store = k == 1 ? s.U : s.V;
    for (int j = 0; j < ch; j++) {
      std::uint8_t* p = planes[k] + std::ptrdiff_t(s.y / 2 + j) * pitches[k] + s.x / 2;
      std::uint8_t* q = store.data() + std::size_t(j) * cw;
      restore ? std::memcpy(p, q, cw) : std::memcpy(q, p, cw);
    }
  }
}

}  // namespace vantor
