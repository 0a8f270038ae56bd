// Qt's key events as the player's key numbers: SDL 1.2's key symbols and the player's modifier bits,
// so that a key typed into a painted video widget reaches OnKeyDown as one typed into SDL's window.
#pragma once

#include <Qt>

namespace vantor {

// SDL 1.2's symbol for Qt's key `QtKey` (Qt::Key) pressed with `Modifiers`: letters unshifted ('a'
// for Qt::Key_A whatever the shift state, as SDL names the key, not the character), other printable
// keys their character, the keypad's keys SDL's keypad symbols, the rest (arrows, Home, F1 ...)
// SDL's numbers. 0 for a key SDL 1.2 has no symbol for.
int SdlKeyFromQt(int QtKey, Qt::KeyboardModifiers Modifiers);

// The player's modifier bits (kmShift, kmCtrl, kmAlt) held in `Modifiers`.
unsigned KeyModifiersFromQt(Qt::KeyboardModifiers Modifiers);

}  // namespace vantor
