// The player's option store (TFFOptions of the support layer): creation, reset, release and
// opt_default.
#include "player/player_seams.h"
#include "support/options.h"
#include "loader/av_api.h"

namespace vantor {

TOptionStorePtr CreateOptionStore() { return TOptionStorePtr(new TFFOptions); }

// The deleter is specialised here, where support/options.h is included, because delete needs the
// complete type to run its destructor.
template <>
void TOwnedDeleter<TFFOptions>::operator()(TFFOptions* p) const { delete p; }

void ResetOptionStore(TFFOptions* store) { store->init_opts(); }

void ReleaseOptionStore(TFFOptions* store) { store->uninit_opts(); }

void CopyOptionStore(TFFOptions* dst, const TFFOptions* src) {
  // The old dictionaries go before the new ones are stored, so `src` must be a different store
  // from `dst`; otherwise its entries would be gone before the copy.
  dst->uninit_opts();
  auto copy = [](AVDictionary* from) {
    AVDictionary* to = nullptr;
    // av_dict_copy allocates `to` when it adds the first entry; a null source simply stays null.
    if (from) avutil::av_dict_copy(&to, from, 0);
    return to;
  };
  dst->Setsws_dict(copy(src->sws_dict()));
  dst->Setswr_opts(copy(src->swr_opts()));
  dst->Setformat_opts(copy(src->format_opts()));
  dst->Setcodec_opts(copy(src->codec_opts()));
  dst->Setresample_opts(copy(src->resample_opts()));
  dst->Setsws_flags(src->sws_flags());
}

int OptionStoreDefault(TFFOptions* store, const std::string& opt, const std::string& arg, std::string& errorText) {
  const int ret = store->opt_default(opt, arg);
  // On success errorText keeps whatever the caller had in it.
  if (ret != 0) errorText = option_error_text();
  return ret;
}

}  // namespace vantor
