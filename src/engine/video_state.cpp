// The state's own lifetime: what its destruction leaves to the owning pointers of its parts.
#include "engine/video_state.h"

namespace vantor {

TVideoState::~TVideoState() {
  // Whatever close_video_state left (it is idempotent) and the codec contexts of the streams.
  // The codec contexts of the streams go with their owning pointers.
}

}  // namespace vantor
