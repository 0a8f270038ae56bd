/*
 * Frees codec and scaler contexts through TAVDeleter, which skips null pointers and entries the
 * loader has unbound.
 */
#include "support/av_owned.h"

#include "loader/av_api.h"
#include "support/av_ptr.h"

namespace vantor {

void TCodecContextFree::operator()(AVCodecContext* ctx) const { TAVDeleter<&avcodec::avcodec_free_context>()(ctx); }

void TSwsContextFree::operator()(SwsContext* ctx) const { TAVDeleter<&swscale::sws_freeContext>()(ctx); }

}  // namespace vantor
