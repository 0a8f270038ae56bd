#pragma once
// Factories and calls of the player's sub-objects that belong to other modules (option store, format
// converters, decoder component). Each lives in its own file so the player's own code depends only on
// these few names. Internal header.
#include <memory>
#include <string>

#include "player/custom_player.h"

namespace vantor {

using TOptionStorePtr = std::unique_ptr<TFFOptions, TOwnedDeleter<TFFOptions>>;
using TConverterPtr = std::unique_ptr<TFormatConverter, TOwnedDeleter<TFormatConverter>>;
using TDecoderPtr = std::unique_ptr<TFFDecoder, TOwnedDeleter<TFFDecoder>>;

// ---- option store (player_option_store.cpp)
TOptionStorePtr CreateOptionStore();
// Back to the initial content (the store's init_opts); needs the media libraries.
void ResetOptionStore(TFFOptions* store);
// Makes `dst` a copy of `src` (its own dictionaries), for a playback to use while the host changes
// `src` for the next one; needs the media libraries.
void CopyOptionStore(TFFOptions* dst, const TFFOptions* src);
// Frees the store's dictionaries (the store's uninit_opts); needs the media libraries.
void ReleaseOptionStore(TFFOptions* store);
// The store's opt_default: 0 on success; on failure a negative code and, in errorText, the shared
// option error text.
int OptionStoreDefault(TFFOptions* store, const std::string& opt, const std::string& arg, std::string& errorText);

// ---- format converters (player_converters.cpp)
TConverterPtr CreateFormatConverter();
int ConverterBitsPixel(const TFormatConverter* converter);
void SetConverterBitsPixel(TFormatConverter* converter, int value);

// ---- decoder component (player_decoder.cpp)
TDecoderPtr CreatePlayerDecoder();

}  // namespace vantor
