// Memory that ends at an inaccessible page, to catch writes that AddressSanitizer cannot see: the
// media libraries' own (uninstrumented, vector) code writing past a buffer lands in ASan's red zone
// without a report, where here it faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vantor::test {

// `size` bytes whose start is aligned to `align` and whose end is followed by a page that may not
// be touched; the gap between the end and that page (less than `align` bytes) holds a pattern.
class GuardedBlock {
public:
  explicit GuardedBlock(std::size_t size, std::size_t align = 1);
  ~GuardedBlock();
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // False when something wrote between the end and the guard page.
  bool GapIntact() const;

private:
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t gap_ = 0;
};

// Runs `fn`; false when it touched a guard page (the fault is caught and `fn` abandoned where it
// was, so only plain conversions without locks or allocations belong in it).
bool RunsInsideGuards(const std::function<void()>& fn);

// While it lives, the pack's bound av_malloc, av_mallocz, av_free and av_freep hand out and take
// back guarded blocks (aligned to 64 bytes like the libraries' own); pointers they did not hand out
// go to the library. Blocks must come back through the same entries, not through the libraries.
class GuardedAVAllocations {
public:
  GuardedAVAllocations();
  ~GuardedAVAllocations();
  GuardedAVAllocations(const GuardedAVAllocations&) = delete;
  GuardedAVAllocations& operator=(const GuardedAVAllocations&) = delete;
  // Blocks whose gap before the guard page was written (counted when they are freed).
  static int DamagedBlocks();
};

}  // namespace vantor::test
