#include "qt/qt_adapter.h"

#include <QWidget>

#include "platform/window_procs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

#include "platform/locale.h"
#include "platform/main_thread.h"
#include "qt/about_dialog.h"
#include "support/base_component.h"

namespace vantor {

namespace {

// Any thread may queue a call for the main thread, also while the application object is going
// away; the wake hook posts into the application only while it is known to be alive.
std::mutex gAppLock;
// --- guarded by gAppLock
bool gAppAlive = false;
bool gPostRoutineAdded = false;
TWebSites gSites;

void WakeMainThread() {
  std::lock_guard<std::mutex> l(gAppLock);
  QCoreApplication* app = QCoreApplication::instance();
  if (!gAppAlive || !app) return;
  QMetaObject::invokeMethod(app, []() { CheckSynchronize(0); }, Qt::QueuedConnection);
}

void PumpQtMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void ShowComponentAbout(TFFBaseComponent& Component) {
  // "TVIZezize" is shown as "VIZezize".
  const std::string className = Component.ClassName();
  const std::string product = className.empty() ? className : className.substr(1);
  const std::string version = Component.Version();
  const std::string site = ChooseWebSite(QtAdapterWebSites().Main, QtAdapterWebSites().Regional);
  RunInMainThread([&]() { ShowAboutBox(product, version, site); });
}

// Runs inside the QApplication's destructor.
void ApplicationGone() {
  {
    std::lock_guard<std::mutex> l(gAppLock);
    gAppAlive = false;
    gPostRoutineAdded = false;
  }
  SetWakeMainThreadHook({});
  SetPumpMessagesHook({});
  SetWindowHooks({});
  TFFBaseComponent::SetShowAboutHook({});
}

// The toolkit's part of shared windows: focus (on the GUI thread) and a repaint from any thread.
TWindowHooks QtWindowHooks() {
  TWindowHooks hooks;
  hooks.SetFocus = [](TWindowHandle handle) {
    if (QWidget* w = QWidget::find(static_cast<WId>(handle))) w->setFocus(Qt::MouseFocusReason);
  };
  hooks.Invalidate = [](TWindowHandle handle) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [handle] {
          if (QWidget* w = QWidget::find(static_cast<WId>(handle))) w->update();
        },
        Qt::QueuedConnection);
  };
  return hooks;
}

}  // namespace

void InstallQtAdapter(const TWebSites& Sites) {
  bool addPostRoutine = false;
  {
    std::lock_guard<std::mutex> l(gAppLock);
    gSites = Sites;
    gAppAlive = QCoreApplication::instance() != nullptr;
    addPostRoutine = gAppAlive && !gPostRoutineAdded;
    if (addPostRoutine) gPostRoutineAdded = true;
  }
  if (addPostRoutine) qAddPostRoutine(ApplicationGone);
  SetWakeMainThreadHook(WakeMainThread);
  SetPumpMessagesHook(PumpQtMessages);
  SetWindowHooks(QtWindowHooks());
  TFFBaseComponent::SetShowAboutHook(ShowComponentAbout);
  // Calls queued before the hook existed have woken nobody yet.
  WakeMainThread();
}

TWebSites QtAdapterWebSites() {
  std::lock_guard<std::mutex> l(gAppLock);
  return gSites;
}

}  // namespace vantor
