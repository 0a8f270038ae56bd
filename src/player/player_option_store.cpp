// The player's option store (TFFOptions of the support layer): creation, reset, release and
// opt_default.
#include "player/player_seams.h"
#include "support/options.h"

namespace vantor {

TOptionStorePtr CreateOptionStore() { return TOptionStorePtr(new TFFOptions); }

template <>
void TOwnedDeleter<TFFOptions>::operator()(TFFOptions* p) const { delete p; }

void ResetOptionStore(TFFOptions* store) { store->init_opts(); }

void ReleaseOptionStore(TFFOptions* store) { store->uninit_opts(); }

int OptionStoreDefault(TFFOptions* store, const std::string& opt, const std::string& arg, std::string& errorText) {
  const int ret = store->opt_default(opt, arg);
  if (ret != 0) errorText = option_error_text();
  return ret;
}

}  // namespace vantor
