#include "support/host_painter.h"

#include <cstdlib>
#include <cstring>

namespace vantor::test {

bool HostVideoMode() {
  const char* v = std::getenv("VANTOR_STRESS_VIDEO");
  return v && std::strcmp(v, "host") == 0;
}

void HostPainter::Attach(TCustomPlayer& player) {
  player.SetVideoDriver(vdHost);
  player.SetOnHostPicture([this, &player](TComponent*) {
    const THostPictureRef p = player.HostPicture();
    if (!p) return;
    // Row by row into a canvas of its own, as a painter copies; the sanitizers check each copy whole.
    canvas_.resize(std::size_t(p->Width) * 4 * std::size_t(p->Height));
    for (int y = 0; y < p->Height; y++)
      std::memcpy(&canvas_[std::size_t(y) * p->Width * 4], p->Bits + std::ptrdiff_t(y) * p->Stride,
                  std::size_t(p->Width) * 4);
    checksum_ += canvas_.empty() ? 0 : canvas_[canvas_.size() / 2];
    ++pictures_;
  });
}

}  // namespace vantor::test
