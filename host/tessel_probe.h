// Hooks for automated checks of TesselDemo, switched on by environment variables (no effect
// otherwise):
//   VANTOR_TESSEL_RESIZE=WxH        resize the window's client area once it is shown;
//   VANTOR_TESSEL_CLICK_IDLE=1      click Pause, Step, Stop and Mute once shown and print what
//                                   the window and the player showed before and after;
//   VANTOR_TESSEL_DUMP_GEOMETRY=1   print the window's title, font and every control's client
//                                   rectangle and caption, then "ready"; afterwards a line "quit"
//                                   or the end of standard input closes the window.
#pragma once

namespace vantor {

class TfrmTessel;

// Arms the hooks for Form (which must outlive the application's loop).
void InstallTesselProbe(TfrmTessel& Form);

}  // namespace vantor
