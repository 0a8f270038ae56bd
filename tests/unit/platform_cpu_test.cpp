#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantor {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// After an MMX instruction every x87 register is tagged as in use, so x87 arithmetic (long double
// here) overflows the register stack and yields NaN until the MMX state is left.
__attribute__((noinline)) long double MultiplyAfterMMX(bool clear) {
  const uint64_t bits = 0x0123456789ABCDEFull;
  __asm__ __volatile__("movq %0, %%mm0" : : "m"(bits) : "mm0");
  if (clear) ClearMMXState();
  volatile long double a = 1.5L;
  volatile long double b = 2.25L;
  return a * b;
}

TEST(ClearMMXState, MakesX87ArithmeticWorkAfterMMXCode) {
  EXPECT_EQ(MultiplyAfterMMX(true), 3.375L);
}

TEST(ClearMMXState, IsNeededAfterMMXCode) {
  // Shows that the test above exercises the instruction: without it the result is not 3.375.
  const long double r = MultiplyAfterMMX(false);
  ClearMMXState();
  EXPECT_NE(r, 3.375L);
}
#endif

}  // namespace
}  // namespace vantor
