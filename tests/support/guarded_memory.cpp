/*
 * Places each buffer so that it ends at an inaccessible page, or less than one alignment step
 * before it, so that an overrun either faults or spoils a pattern in the gap. A fault during a
 * guarded run jumps back out of the signal handler and becomes a false result. For the media
 * library, a scope object swaps four bound allocation entries for guarded ones and keeps the
 * originals and the live blocks in one shared state. Scopes must not overlap, since a second one
 * would save the guarded functions as the originals.
 */
#include "support/guarded_memory.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "loader/av_api.h"

namespace vantor::test {

namespace {

constexpr std::uint8_t kGapPattern = 0xA5;

std::size_t PageSize() { return std::size_t(sysconf(_SC_PAGESIZE)); }

sigjmp_buf* gFaultJump = nullptr;

// Returning would run the faulting instruction again, so the handler jumps to the armed point or
// ends the process with 139 (128 + SIGSEGV's 11).
void OnFault(int) {
  if (gFaultJump) siglongjmp(*gFaultJump, 1);
  _exit(139);
}

}  // namespace

GuardedBlock::GuardedBlock(std::size_t size, std::size_t align) : size_(size) {
  const std::size_t page = PageSize();
  if (align == 0) align = 1;
  // With size 100, align 64 and 4096-byte pages, rounded is 128, the block starts at offset 3968
  // and the gap is 28 bytes. The start is aligned only if align divides the page size.
  const std::size_t rounded = (size + align - 1) / align * align;
  const std::size_t dataPages = (rounded + page - 1) / page;
  mapSize_ = (dataPages + 1) * page;
  map_ = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    return;
  }
  auto* guard = static_cast<std::uint8_t*>(map_) + dataPages * page;
  mprotect(guard, page, PROT_NONE);
  data_ = guard - rounded;
  gap_ = rounded - size;
  std::memset(data_ + size, kGapPattern, gap_);
}

GuardedBlock::~GuardedBlock() {
  if (map_) munmap(map_, mapSize_);
}

bool GuardedBlock::GapIntact() const {
  for (std::size_t i = 0; i < gap_; ++i)
    if (data_[size_ + i] != kGapPattern) return false;
  return true;
}

bool RunsInsideGuards(const std::function<void()>& fn) {
  struct sigaction action {}, oldSegv{}, oldBus{};
  action.sa_handler = OnFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  sigjmp_buf jump;
  sigaction(SIGSEGV, &action, &oldSegv);
  sigaction(SIGBUS, &action, &oldBus);
  bool inside = true;
  // Gives 0 when arming and 1 after a fault; the saved signal mask is restored by the jump.
  if (sigsetjmp(jump, 1) == 0) {
    gFaultJump = &jump;
    fn();
  } else {
    inside = false;
  }
  gFaultJump = nullptr;
  sigaction(SIGSEGV, &oldSegv, nullptr);
  sigaction(SIGBUS, &oldBus, nullptr);
  return inside;
}

namespace {

struct AVAllocState {
  std::mutex lock;
  std::map<void*, std::unique_ptr<GuardedBlock>> blocks;
  int damaged = 0;
  decltype(avutil::av_malloc) malloc = nullptr;
  decltype(avutil::av_mallocz) mallocz = nullptr;
  decltype(avutil::av_free) free = nullptr;
  decltype(avutil::av_freep) freep = nullptr;
};
AVAllocState gAV;

void* GuardedMalloc(std::size_t size) {
  // A request for 0 bytes becomes a 1-byte block with a 63-byte gap.
  auto block = std::make_unique<GuardedBlock>(size ? size : 1, 64);
  void* p = block->data();
  if (!p) return nullptr;
  std::lock_guard<std::mutex> guard(gAV.lock);
  gAV.blocks[p] = std::move(block);
  return p;
}

void* GuardedMallocz(std::size_t size) {
  void* p = GuardedMalloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

void GuardedFree(void* p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> guard(gAV.lock);
    const auto it = gAV.blocks.find(p);
    if (it != gAV.blocks.end()) {
      // Must precede the erase, which unmaps the block.
      if (!it->second->GapIntact()) ++gAV.damaged;
      gAV.blocks.erase(it);
      return;
    }
  }
  gAV.free(p);
}

void GuardedFreep(void* pp) {
  auto** slot = static_cast<void**>(pp);
  void* p = *slot;
  *slot = nullptr;
  GuardedFree(p);
}

}  // namespace

GuardedAVAllocations::GuardedAVAllocations() {
  gAV.damaged = 0;
  gAV.malloc = avutil::av_malloc;
  gAV.mallocz = avutil::av_mallocz;
  gAV.free = avutil::av_free;
  gAV.freep = avutil::av_freep;
  avutil::av_malloc = GuardedMalloc;
  avutil::av_mallocz = GuardedMallocz;
  avutil::av_free = GuardedFree;
  avutil::av_freep = GuardedFreep;
}

GuardedAVAllocations::~GuardedAVAllocations() {
  avutil::av_malloc = gAV.malloc;
  avutil::av_mallocz = gAV.mallocz;
  avutil::av_free = gAV.free;
  avutil::av_freep = gAV.freep;
  // Blocks still held stay mapped (leaked): a test frees everything it allocated inside the scope.
  std::lock_guard<std::mutex> guard(gAV.lock);
  // Blocks released here never have their gap checked, so they don't enter the damage count.
  for (auto& [p, block] : gAV.blocks) block.release();
  gAV.blocks.clear();
}

int GuardedAVAllocations::DamagedBlocks() {
  std::lock_guard<std::mutex> guard(gAV.lock);
  return gAV.damaged;
}

}  // namespace vantor::test
