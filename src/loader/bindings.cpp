/*
 * Fills and empties the process-wide code pointers of av_api.h, one library at a time. The entry
 * lists that declare those pointers are expanded again here into rows of name and variable
 * address, which Bind and Clear walk. The loader calls a Fixup with an open handle and the
 * matching Unfix before it frees that handle; the device and format libraries also get their
 * start-up call there. The integer-list helpers at the end go through avutil's pointers, so they
 * need that library bound first.
 */
#include "loader/bindings.h"

#include <array>
#include <vector>

#include "loader/av_api.h"

namespace vantor::bindings {

const int kAvCodecMajor = LIBAVCODEC_VERSION_MAJOR;
const int kAvDeviceMajor = LIBAVDEVICE_VERSION_MAJOR;
const int kAvFilterMajor = LIBAVFILTER_VERSION_MAJOR;
const int kAvFormatMajor = LIBAVFORMAT_VERSION_MAJOR;
const int kAvUtilMajor = LIBAVUTIL_VERSION_MAJOR;
const int kSwResampleMajor = LIBSWRESAMPLE_VERSION_MAJOR;
const int kSwScaleMajor = LIBSWSCALE_VERSION_MAJOR;

namespace {

// One row per entry of a library's list: its exported name and its code-pointer variable. POSIX
// guarantees that a function pointer survives a round trip through void*, as dlsym relies on.
struct EntryInfo {
  const char* name;
  // Address of the pointer variable, not its value, so that binding and clearing write through it.
  void** variable;
  bool optional;
};

// The using-directive around each list makes the bare name find the pointer variable in vantor's
// namespaces before the header's global function of the same name.
#define VANTOR_ENTRY(name) {#name, reinterpret_cast<void**>(&name), false},
#define VANTOR_TYPED_ENTRY(name, ...) {#name, reinterpret_cast<void**>(&name), false},
#define VANTOR_OPTIONAL_ENTRY(name, ...) {#name, reinterpret_cast<void**>(&name), true},

// Rows are picked by the enum's value, so the lists below must stand in TLibrary's order; a
// swapped pair would look up one library's names in another's handle.
const std::vector<EntryInfo>& Table(TLibrary lib) {
  // Never destroyed: the loader unloads (and so empties these variables) from a static destructor.
  static const auto* tables = new std::array<std::vector<EntryInfo>, kLibraryCount>{
      [] { using namespace vantor::avcodec; return std::vector<EntryInfo>{
#include "loader/entries/avcodec.inc"
      }; }(),
      [] { using namespace vantor::avdevice; return std::vector<EntryInfo>{
#include "loader/entries/avdevice.inc"
      }; }(),
      [] { using namespace vantor::avfilter; return std::vector<EntryInfo>{
#include "loader/entries/avfilter.inc"
      }; }(),
      [] { using namespace vantor::avformat; return std::vector<EntryInfo>{
#include "loader/entries/avformat.inc"
      }; }(),
      [] { using namespace vantor::avutil; return std::vector<EntryInfo>{
#include "loader/entries/avutil.inc"
      }; }(),
      [] { using namespace vantor::swresample; return std::vector<EntryInfo>{
#include "loader/entries/swresample.inc"
      }; }(),
      [] { using namespace vantor::swscale; return std::vector<EntryInfo>{
#include "loader/entries/swscale.inc"
      }; }(),
      [] { using namespace vantor::libc; return std::vector<EntryInfo>{
#include "loader/entries/libc.inc"
      }; }(),
      [] { using namespace vantor::soundtouch; return std::vector<EntryInfo>{
#include "loader/entries/soundtouch.inc"
      }; }(),
      [] { using namespace vantor::ass; return std::vector<EntryInfo>{
#include "loader/entries/ass.inc"
      }; }(),
  };
  return (*tables)[lib];
}

#undef VANTOR_ENTRY
#undef VANTOR_TYPED_ENTRY
#undef VANTOR_OPTIONAL_ENTRY

// Binds in list order; the first missing required entry raises, and the loader then releases the
// library, so a partly bound table is emptied first and never used.
void Bind(TLibrary lib, const TPathFileName& libName, TLibHandle handle) {
  const auto& table = Table(lib);
  try {
    for (const EntryInfo& e : table) *e.variable = BindEntryPointAddress(libName, handle, e.name, e.optional);
  } catch (...) {
    // The loader runs Unfix only after a Fixup that succeeded, so the pointers set before the
    // failure must be emptied here, before it frees the handle. The rethrow gives it the message
    // to keep.
    for (const EntryInfo& e : table) *e.variable = nullptr;
    throw;
  }
}

void Clear(TLibrary lib) {
  for (const EntryInfo& e : Table(lib)) *e.variable = nullptr;
}

}  // namespace

// A snapshot: the addresses are copied, so a later bind or unbind does not show in a list already
// returned.
std::vector<BoundEntry> BoundEntries(TLibrary lib) {
  std::vector<BoundEntry> result;
  for (const EntryInfo& e : Table(lib)) result.push_back({e.name, *e.variable, e.optional});
  return result;
}

// FFmpeg 5.1 registers its codecs, formats and filters by itself: the older generation's
// avcodec_register_all, av_register_all and avfilter_register_all no longer exist and are not called.

void FixupAvCodec(const TPathFileName& libName, TLibHandle handle) { Bind(avCodec, libName, handle); }
void UnfixAvCodec() { Clear(avCodec); }

void FixupAvDevice(const TPathFileName& libName, TLibHandle handle) {
  Bind(avDevice, libName, handle);
  // Called through the pointer just bound, so it has to follow Bind.
  avdevice::avdevice_register_all();
}
void UnfixAvDevice() { Clear(avDevice); }

void FixupAvFilter(const TPathFileName& libName, TLibHandle handle) { Bind(avFilter, libName, handle); }
void UnfixAvFilter() { Clear(avFilter); }

void FixupAvFormat(const TPathFileName& libName, TLibHandle handle) {
  Bind(avFormat, libName, handle);
  avformat::avformat_network_init();
}
void UnfixAvFormat() {
  // Must come before Clear, which empties this very pointer, and while the library is still
  // loaded.
  if (avformat::avformat_network_deinit) avformat::avformat_network_deinit();
  Clear(avFormat);
}

void FixupAvUtil(const TPathFileName& libName, TLibHandle handle) { Bind(avUtil, libName, handle); }
void UnfixAvUtil() { Clear(avUtil); }

void FixupSwResample(const TPathFileName& libName, TLibHandle handle) { Bind(swResample, libName, handle); }
void UnfixSwResample() { Clear(swResample); }

void FixupSwScale(const TPathFileName& libName, TLibHandle handle) { Bind(swScale, libName, handle); }
void UnfixSwScale() { Clear(swScale); }

void FixupLibC(const TPathFileName& libName, TLibHandle handle) { Bind(myUtil, libName, handle); }
void UnfixLibC() { Clear(myUtil); }

void FixupSoundTouch(const TPathFileName& libName, TLibHandle handle) { Bind(libSoundTouch, libName, handle); }
void UnfixSoundTouch() { Clear(libSoundTouch); }

void FixupAss(const TPathFileName& libName, TLibHandle handle) { Bind(libAss, libName, handle); }
void UnfixAss() { Clear(libAss); }

}  // namespace vantor::bindings

namespace vantor {

unsigned int_list_length(const void* list, unsigned elsize, uint64_t term) {
  return avutil::av_int_list_length_for_size(elsize, list, term);
}

int set_int_list_option(void* obj, const char* name, const void* list, unsigned elsize, uint64_t term, int flags) {
  const unsigned count = int_list_length(list, elsize, term);
  // Tested before the multiplication, which could wrap in unsigned arithmetic. With 8-byte
  // elements the limit is 268435455.875, so 268435455 elements pass (2147483640 bytes) and one
  // more is refused. The terminator is not counted and not handed on.
  if (static_cast<double>(count) > 2147483647.0 / elsize) return -22;  // AVERROR(EINVAL)
  return avutil::av_opt_set_bin(obj, name, static_cast<const uint8_t*>(list), static_cast<int>(count * elsize),
                                flags);
}

int log2_floor(unsigned v) {
  // Floor of log2 for every byte value, built once: each entry is one more than that of its half,
  // so t[5] = t[2] + 1 = 2. Entries 0 and 1 stay 0, which gives the result for those inputs.
  static const auto kLog2Table = [] {
    std::array<unsigned char, 256> t {};
    for (int i = 2; i < 256; ++i) t[i] = static_cast<unsigned char>(t[i / 2] + 1);
    return t;
  }();
  int n = 0;
  // Each step drops the low half when the high half has a bit set, leaving v at most 255, within
  // the table. For 300000 the first shift gives 4 and n = 16, the second is skipped, and t[4] = 2
  // makes 18.
  if (v & 0xffff0000u) {
    v >>= 16;
    n += 16;
  }
  if (v & 0xff00u) {
    v >>= 8;
    n += 8;
  }
  return n + kLog2Table[v];
}

}  // namespace vantor
