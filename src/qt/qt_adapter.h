// The Qt adapter: connects the pack's main-thread calls, message pump and about box to a Qt
// application. The pack itself never includes Qt; a Qt host calls InstallQtAdapter once.
#pragma once

#include <string>

namespace vantor {

// The maker's web-site addresses a host shows (about box, web-site buttons). The regional one is
// used for users whose language is Chinese (ChooseWebSite).
struct TWebSites {
  std::string Main;
  std::string Regional;
};

// Call on the main thread after the QApplication exists. Installs:
//   - the main-thread wake hook: a queued call into Qt's loop that runs CheckSynchronize(0), so
//     calls other threads hand to the main thread run while the loop spins;
//   - the message pump: QCoreApplication::processEvents;
//   - the about box of the components (TFFBaseComponent::ShowAbout).
// The hooks are removed again when the QApplication is destroyed. Installing twice replaces the
// web-site addresses only.
void InstallQtAdapter(const TWebSites& Sites);

// The addresses given to InstallQtAdapter (empty before).
TWebSites QtAdapterWebSites();

}  // namespace vantor
