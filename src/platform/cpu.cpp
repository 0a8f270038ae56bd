/*
 * Issues EMMS through inline assembly, selected at compile time by target architecture.
 */
#include "platform/cpu.h"

namespace vantor {

void ClearMMXState() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("emms" ::: "memory");
#endif
}

}  // namespace vantor
