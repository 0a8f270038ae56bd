#pragma once
// Event types shared by the pack's components (the player and the decoder both fire these).
#include <functional>

#include "support/base_component.h"

struct AVFormatContext;

namespace vantor {

// Fired after the input is opened and before its streams are probed; the handler may adjust the
// format context (probe size, flags ...).
using TBeforeFindStreamInfoEvent = std::function<void(TComponent* Sender, AVFormatContext* AFormatContext)>;

}  // namespace vantor
