#pragma once
// Damaged copies of good media files, and a run of the decoder component over one of them the way the
// tools use it (open, information text, every picture, all the sound, seeks and key-frame steps).
//
// Every damage is deterministic: a variant is named by its kind and a number (the seed or the cut
// point), and MakeVariant rebuilds the same bytes from the same original every time, so a variant that
// once showed a fault can be kept as a test case by name.
//
// Hangs are found by counting, never by the clock: ExerciseDecoder counts the calls that move the
// input (reads and seeks) through the bound entry points and every loop of its own has a cap. A run
// that spends its whole budget is reported as a hang, and from then on reads and seeks fail, so that a
// loop which still makes progress through them comes to an end.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::test {

enum class DamageKind {
  kTruncate,      // keep the first `param` per mille of the bytes (at least 1 byte kept, 0 allowed)
  kTruncateAt,    // keep the first `param` bytes
  kFlipHeader,    // seeded: 1..8 bytes in the container header (at least the first KiB) set to random values
  kFlipMiddle,    // seeded: 1..32 bytes in the middle third set to random values
  kZeroBlock,     // seeded: 16..8192 bytes at a random place set to zero
  kDuplicate,     // seeded: a chunk of 16..8192 bytes inserted again right after itself
  kNoisePayload,  // seeded: the container header kept, everything after it random
  kFlipTail,      // seeded: 1..8 bytes in the last eighth (where indexes and cues live) set to random values
};

struct VariantSpec {
  DamageKind kind;
  std::uint32_t param;
};

// "flip-head-7", "trunc-500" ...
std::string VariantName(const VariantSpec& spec);
std::string MakeVariant(const std::string& original, const VariantSpec& spec);

// `perKind` seeded variants of every seeded kind, starting at seed `firstSeed`, plus truncations at a
// fixed set of points (header-sized cuts and fractions of the file).
std::vector<VariantSpec> VariantSpecs(int perKind, std::uint32_t firstSeed = 1);

std::string ReadWholeFile(const std::string& path);

struct DecoderRun {
  bool opened = false;
  std::string openError;     // LastErrMsg of a failed LoadFile
  std::string infoText;      // FileInfoText of an opened file
  int pictures = 0;          // pictures decoded in the first pass
  std::int64_t soundBytes = 0;
  int libraryCalls = 0;      // reads and seeks made through the bound entry points
  bool hang = false;         // the call budget or a loop cap ran out
  std::string hangWhere;     // the step that was running then
  std::string exception;     // what escaped a decoder call, if anything did
};

// Runs the decoder component over `path` (the libraries must be loaded). `callBudget` bounds reads and
// seeks over the whole run; the good files need a few thousand.
DecoderRun ExerciseDecoder(const std::string& path, int callBudget = 100000);

}  // namespace vantor::test
