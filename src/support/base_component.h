#pragma once
// The common base of the pack's components: owner-based lifetime (an owner frees the components it
// owns when it is destroyed), the about text, the version and the read/write time-outs.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vantor {

class TComponent {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  // The component's class name ("TVIZezize"); the about box takes its product word from it.
  virtual std::string ClassName() const { return "TComponent"; }

private:
  void RemoveComponent(TComponent* child);
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;  // owned; main thread only
};

class TFFBaseComponent : public TComponent {
public:
  explicit TFFBaseComponent(TComponent* AOwner = nullptr);

  std::string About() const { return FAbout; }
  void SetAbout(const std::string& value) { FAbout = value; }
  std::string Version() const { return FVersion; }
  int ReadTimeout() const { return FReadTimeout; }
  virtual void SetReadTimeout(int Value) { FReadTimeout = Value; }
  int WriteTimeout() const { return FWriteTimeout; }
  virtual void SetWriteTimeout(int Value) { FWriteTimeout = Value; }

  // Opens the about box through the host's dialog hook (none installed: nothing happens).
  void ShowAbout();
  std::string ClassName() const override { return "TFFBaseComponent"; }

  // Installed by the host's adapter: shows the about box for a component. Set and cleared on the
  // main thread while the adapter starts and ends, before and after any about box can be asked for.
  using TShowAboutHook = std::function<void(TFFBaseComponent& component)>;
  static void SetShowAboutHook(TShowAboutHook hook);

protected:
  // Written and read by the application's thread.
  std::string FAbout;
  std::string FVersion;
  // Written by the application's thread; read by the input interrupt checks, which run on whichever
  // thread opens or reads the input, hence atomic.
  std::atomic<int> FReadTimeout {30000};  // milliseconds; 0 or less: no limit
  int FWriteTimeout = 30000;              // stored only
};

}  // namespace vantor
