#pragma once
// Bind and unbind procedures of each library of the loader's table.
#include <vector>

#include "loader/ff_loader.h"
#include "loader/my_utils.h"

namespace vantor::bindings {

extern const int kAvCodecMajor, kAvDeviceMajor, kAvFilterMajor, kAvFormatMajor, kAvUtilMajor, kSwResampleMajor,
    kSwScaleMajor;

// The entries of a library in binding order with their current addresses (nullptr while unbound).
struct BoundEntry {
  const char* name;
  void* address;
  bool optional;
};
std::vector<BoundEntry> BoundEntries(TLibrary lib);

void FixupAvCodec(const TPathFileName& libName, TLibHandle handle);
void UnfixAvCodec();
void FixupAvDevice(const TPathFileName& libName, TLibHandle handle);
void UnfixAvDevice();
void FixupAvFilter(const TPathFileName& libName, TLibHandle handle);
void UnfixAvFilter();
void FixupAvFormat(const TPathFileName& libName, TLibHandle handle);
void UnfixAvFormat();
void FixupAvUtil(const TPathFileName& libName, TLibHandle handle);
void UnfixAvUtil();
void FixupSwResample(const TPathFileName& libName, TLibHandle handle);
void UnfixSwResample();
void FixupSwScale(const TPathFileName& libName, TLibHandle handle);
void UnfixSwScale();
void FixupLibC(const TPathFileName& libName, TLibHandle handle);
void UnfixLibC();
void FixupSoundTouch(const TPathFileName& libName, TLibHandle handle);
void UnfixSoundTouch();
void FixupAss(const TPathFileName& libName, TLibHandle handle);
void UnfixAss();

}  // namespace vantor::bindings
