// The player's option store (TFFOptions of the support layer): creation, reset and opt_default.
#include "player/player_seams.h"

#if __has_include("support/options.h")
#include "support/options.h"
#define VANTOR_PLAYER_HAS_OPTION_STORE 1
#else
#define VANTOR_PLAYER_HAS_OPTION_STORE 0
#endif

namespace vantor {

#if VANTOR_PLAYER_HAS_OPTION_STORE

TOptionStorePtr CreateOptionStore() { return TOptionStorePtr(new TFFOptions); }

template <>
void TOwnedDeleter<TFFOptions>::operator()(TFFOptions* p) const { delete p; }

void ResetOptionStore(TFFOptions* store) {
  if (store) store->init_opts();
}

int OptionStoreDefault(TFFOptions* store, const std::string& opt, const std::string& arg, std::string& errorText) {
  const int ret = store->opt_default(opt, arg);
  if (ret != 0) errorText = option_error_text();
  return ret;
}

#else
// The support layer's option store is not part of this build yet: there is no store, and every
// option is refused with a message saying so.

TOptionStorePtr CreateOptionStore() { return TOptionStorePtr(); }

template <>
void TOwnedDeleter<TFFOptions>::operator()(TFFOptions*) const {}

void ResetOptionStore(TFFOptions*) {}

int OptionStoreDefault(TFFOptions*, const std::string&, const std::string&, std::string& errorText) {
  errorText = "Option store not available.";
  return -1;
}

#endif

}  // namespace vantor
