#include "qt/sdl_keys.h"

#include "player/player_types.h"

namespace vantor {

namespace {

// SDL 1.2's numbers for keys that carry no character (SDL_keysym.h).
constexpr int kSdlDelete = 127;
constexpr int kSdlKeypad0 = 256, kSdlKeypadPeriod = 266, kSdlKeypadDivide = 267, kSdlKeypadMultiply = 268,
              kSdlKeypadMinus = 269, kSdlKeypadPlus = 270, kSdlKeypadEnter = 271, kSdlKeypadEquals = 272;
constexpr int kSdlInsert = 277, kSdlF1 = 282, kSdlF15 = 296;
constexpr int kSdlNumLock = 300, kSdlCapsLock = 301, kSdlScrollLock = 302;
constexpr int kSdlLeftShift = 304, kSdlLeftCtrl = 306, kSdlLeftAlt = 308, kSdlLeftMeta = 310;
constexpr int kSdlHelp = 315, kSdlPrint = 316, kSdlSysReq = 317, kSdlBreak = 318, kSdlMenu = 319;
constexpr int kSdlPause = 19, kSdlClear = 12;

struct TKeyPair {
  int Qt;
  int Sdl;
};

// Keys outside the printable range. Qt does not say which side a modifier key is on; SDL's left one
// stands for both.
constexpr TKeyPair kNamedKeys[] = {
    {Qt::Key_Backspace, kKeyBackspace}, {Qt::Key_Tab, kKeyTab},         {Qt::Key_Backtab, kKeyTab},
    {Qt::Key_Return, kKeyReturn},       {Qt::Key_Escape, kKeyEscape},   {Qt::Key_Delete, kSdlDelete},
    {Qt::Key_Insert, kSdlInsert},       {Qt::Key_Up, kKeyUp},           {Qt::Key_Down, kKeyDown},
    {Qt::Key_Right, kKeyRight},         {Qt::Key_Left, kKeyLeft},       {Qt::Key_Home, kKeyHome},
    {Qt::Key_End, kKeyEnd},             {Qt::Key_PageUp, kKeyPageUp},   {Qt::Key_PageDown, kKeyPageDown},
    {Qt::Key_Pause, kSdlPause},         {Qt::Key_Clear, kSdlClear},     {Qt::Key_Print, kSdlPrint},
    {Qt::Key_SysReq, kSdlSysReq},       {Qt::Key_Help, kSdlHelp},       {Qt::Key_Menu, kSdlMenu},
    {Qt::Key_NumLock, kSdlNumLock},     {Qt::Key_CapsLock, kSdlCapsLock}, {Qt::Key_ScrollLock, kSdlScrollLock},
    {Qt::Key_Shift, kSdlLeftShift},     {Qt::Key_Control, kSdlLeftCtrl}, {Qt::Key_Alt, kSdlLeftAlt},
    {Qt::Key_Meta, kSdlLeftMeta},       {Qt::Key_Cancel, kSdlBreak},
};

// The keypad's keys that SDL names apart from the main block's.
int KeypadKey(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return kSdlKeypad0 + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Period: return kSdlKeypadPeriod;
    case Qt::Key_Slash: return kSdlKeypadDivide;
    case Qt::Key_Asterisk: return kSdlKeypadMultiply;
    case Qt::Key_Minus: return kSdlKeypadMinus;
    case Qt::Key_Plus: return kSdlKeypadPlus;
    case Qt::Key_Enter: return kSdlKeypadEnter;
    case Qt::Key_Equal: return kSdlKeypadEquals;
    default: return 0;
  }
}

}  // namespace

int SdlKeyFromQt(int QtKey, Qt::KeyboardModifiers Modifiers) {
  if (Modifiers & Qt::KeypadModifier)
    if (const int key = KeypadKey(QtKey)) return key;
  // The Enter key of the keypad, also when the platform leaves the keypad flag off.
  if (QtKey == Qt::Key_Enter) return kSdlKeypadEnter;
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return 'a' + (QtKey - Qt::Key_A);
  // Qt numbers the other printable ASCII keys by their character, as SDL does.
  if (QtKey >= Qt::Key_Space && QtKey <= Qt::Key_AsciiTilde) return QtKey;
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F1 + (kSdlF15 - kSdlF1)) return kSdlF1 + (QtKey - Qt::Key_F1);
  for (const TKeyPair& pair : kNamedKeys)
    if (pair.Qt == QtKey) return pair.Sdl;
  return 0;
}

unsigned KeyModifiersFromQt(Qt::KeyboardModifiers Modifiers) {
  unsigned out = 0;
  if (Modifiers & Qt::ShiftModifier) out |= kmShift;
  if (Modifiers & Qt::ControlModifier) out |= kmCtrl;
  if (Modifiers & Qt::AltModifier) out |= kmAlt;
  return out;
}

}  // namespace vantor
