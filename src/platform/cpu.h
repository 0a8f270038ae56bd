// Processor state helpers.
#pragma once

namespace vantor {

// Leaves the processor's MMX state (EMMS), so that x87 floating-point code is safe after code that
// used MMX registers (older scaler and deinterlacing routines). Does nothing on processors without
// MMX.
void ClearMMXState();

}  // namespace vantor
