#pragma once
// Seek flags shared by the player and the decoder component. Ordinals are fixed; the set's bits equal
// the media libraries' seek flags (backward 1, byte 2, any 4, frame 8), so Bits() is handed to them
// unchanged. sfExact (16) is the player's own: a time seek that shows the picture shown at its target
// instead of the key frame the libraries land on; the player keeps it from the libraries.
#include <cstdint>
#include <initializer_list>

namespace vantor {

enum TSeekFlag : int { sfBackward, sfByte, sfAny, sfFrame, sfExact };

class TSeekFlags {
public:
  constexpr TSeekFlags() = default;
  constexpr TSeekFlags(std::initializer_list<TSeekFlag> flags) {
    for (TSeekFlag f : flags) FBits |= 1u << f;
  }
  constexpr bool Contains(TSeekFlag f) const { return (FBits >> f) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr int Bits() const { return static_cast<int>(FBits); }
  constexpr TSeekFlags& Include(TSeekFlag f) { FBits |= 1u << f; return *this; }
  constexpr TSeekFlags& Exclude(TSeekFlag f) { FBits &= ~(1u << f); return *this; }
  constexpr bool operator==(const TSeekFlags&) const = default;

private:
  std::uint32_t FBits = 0;
};

}  // namespace vantor
