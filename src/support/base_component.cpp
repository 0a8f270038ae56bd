/*
 * Links each component to its owner in both directions, so destroying an owner deletes its
 * children, and sends about requests through one process-wide hook.
 */
#include "support/base_component.h"

#include <algorithm>

namespace vantor {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Children remove themselves from this list as they go.
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* child) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), child), FComponents.end());
}

namespace {
// Constructed on first use, so the hook can be set whatever order static objects start in.
TFFBaseComponent::TShowAboutHook& AboutHook() {
  static TFFBaseComponent::TShowAboutHook hook;
  return hook;
}
}  // namespace

TFFBaseComponent::TFFBaseComponent(TComponent* AOwner) : TComponent(AOwner), FVersion("6.1a") {
  // FReadTimeout's initialiser has already run, so both start at 30000.
  FWriteTimeout = FReadTimeout;
}

void TFFBaseComponent::ShowAbout() {
  if (AboutHook()) AboutHook()(*this);
}

void TFFBaseComponent::SetShowAboutHook(TShowAboutHook hook) { AboutHook() = std::move(hook); }

}  // namespace vantor
