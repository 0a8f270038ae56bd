/*
 * Queries each listed signal's action without changing it, and later reinstates just those whose
 * query succeeded.
 */
#include "platform/signal_dispositions.h"

namespace vantor {

TSignalDispositions::TSignalDispositions() {
  for (int i = 0; i < kCount; ++i) FValid[i] = ::sigaction(kSignals[i], nullptr, &FSaved[i]) == 0;
}

TSignalDispositions::~TSignalDispositions() {
  for (int i = 0; i < kCount; ++i)
    if (FValid[i]) ::sigaction(kSignals[i], &FSaved[i], nullptr);
}

}  // namespace vantor
