// Option routing and the option store's dictionaries.
#include "support/options.h"

#include <cstring>
#include <mutex>

#include "loader/av_api.h"
#include "support/logger.h"

namespace vantor {

namespace {

// The unit-wide error text. A std::string written from two threads would be undefined behaviour, so
// a lock keeps each read and write whole. Any thread; guarded by
// gErrorTextLock.
std::mutex gErrorTextLock;
std::string gOptionErrorText;

// av_opt_find, except that an option whose flags are 0 counts as not found: such entries are
// internal to a class and not meant to be set by name.
const AVOption* opt_find(void* obj, const char* name, int search_flags) {
  const AVOption* o = avutil::av_opt_find(obj, name, nullptr, 0, search_flags);
  if (o && !o->flags) return nullptr;
  return o;
}

// Flag options accumulate: "+a" then "+b" must give "+a+b", not just "+b".
int dict_flags(const AVOption* o, const std::string& arg) {
  if (o && o->type == AV_OPT_TYPE_FLAGS && !arg.empty() && (arg[0] == '+' || arg[0] == '-')) return AV_DICT_APPEND;
  return 0;
}

bool is_sws_size_or_format(const std::string& opt) {
  return opt == "srcw" || opt == "srch" || opt == "dstw" || opt == "dsth" || opt == "src_format" ||
         opt == "dst_format";
}

// A scratch scaler or resampler refused the value: the store keeps nothing and says why.
int RefusedValue(const void* sender, const std::string& opt, int ret) {
  const std::string text = "Error setting option \"" + opt + "\"";
  SetOptionErrorText(text);
  GetLogger()->Log(sender, llError, text + "\n");
  return ret;
}

}  // namespace

std::string option_error_text() {
  std::lock_guard guard(gErrorTextLock);
  return gOptionErrorText;
}

void SetOptionErrorText(const std::string& text) {
  std::lock_guard guard(gErrorTextLock);
  gOptionErrorText = text;
}

TFFOptions::TFFOptions() = default;

TFFOptions::~TFFOptions() {
  // Also frees what a parse handed to the file group, which would otherwise leak.
  uninit_parse_context();
}

void TFFOptions::uninit_opts() {
  if (!avutil::av_dict_free) return;
  avutil::av_dict_free(&Fswr_opts);
  avutil::av_dict_free(&Fsws_dict);
  avutil::av_dict_free(&Fformat_opts);
  avutil::av_dict_free(&Fcodec_opts);
  avutil::av_dict_free(&Fresample_opts);
}

void TFFOptions::init_opts() {
  uninit_opts();
  if (!avutil::av_dict_set) return;
  avutil::av_dict_set(&Fsws_dict, "flags", "bicubic", 0);
}

int TFFOptions::opt_default(const std::string& opt, const std::string& arg) {
  const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  const AVClass* cc = avcodec::avcodec_get_class();
  const AVClass* fc = avformat::avformat_get_class();
  bool consumed = false;

  if (opt == "debug" || opt == "fdebug") GetLogger()->SetLogLevel(LogLevelFromLibrary(AV_LOG_DEBUG));

  // The name without its stream specifier, bounded like the tools' fixed 128-byte buffer.
  std::string stripped = opt.substr(0, opt.find(':'));
  if (stripped.size() > 127) stripped.resize(127);

  const AVOption* o = opt_find(&cc, stripped.c_str(), search);
  if (!o && !opt.empty() && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
    o = opt_find(&cc, opt.c_str() + 1, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    avutil::av_dict_set(&Fcodec_opts, opt.c_str(), arg.c_str(), dict_flags(o, arg));
    consumed = true;
  }

  if ((o = opt_find(&fc, opt.c_str(), search))) {
    avutil::av_dict_set(&Fformat_opts, opt.c_str(), arg.c_str(), dict_flags(o, arg));
    if (consumed) GetLogger()->Log(this, llVerbose, "Routing option %s to both codec and muxer layer\n", opt.c_str());
    consumed = true;
  }

  const AVClass* sc = swscale::sws_get_class();
  if (!consumed && (o = opt_find(&sc, opt.c_str(), search))) {
    // A scratch context tells whether the scaler accepts the value before it is stored.
    int ret = AVERROR(ENOMEM);
    if (SwsContext* sws = swscale::sws_alloc_context()) {
      ret = avutil::av_opt_set(sws, opt.c_str(), arg.c_str(), 0);
      swscale::sws_freeContext(sws);
    }
    if (is_sws_size_or_format(opt)) {
      const std::string text =
          "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options";
      SetOptionErrorText(text);
      GetLogger()->Log(this, llError, text + "\n");
      return AVERROR(EINVAL);
    }
    if (ret < 0) return RefusedValue(this, opt, ret);
    avutil::av_dict_set(&Fsws_dict, opt.c_str(), arg.c_str(), dict_flags(o, arg));
    consumed = true;
  }

  const AVClass* rc = swresample::swr_get_class();
  if (!consumed && (o = opt_find(&rc, opt.c_str(), search))) {
    int ret = AVERROR(ENOMEM);
    if (SwrContext* swr = swresample::swr_alloc()) {
      ret = avutil::av_opt_set(swr, opt.c_str(), arg.c_str(), 0);
      swresample::swr_free(&swr);
    }
    if (ret < 0) return RefusedValue(this, opt, ret);
    avutil::av_dict_set(&Fswr_opts, opt.c_str(), arg.c_str(), dict_flags(o, arg));
    consumed = true;
  }

  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

int TFFOptions::FetchSwsFlags() {
  const AVDictionaryEntry* e = avutil::av_dict_get(Fsws_dict, "sws_flags", nullptr, 0);
  if (!e) return 0;
  // Evaluated against a scratch scaler rather than the class alone: on a refused value the library
  // logs through the object it is given, and the default log callback of 5.1 was seen to crash on a
  // bare class pointer there.
  int flags = static_cast<int>(Fsws_flags);
  int ret = AVERROR(ENOMEM);
  if (SwsContext* sws = swscale::sws_alloc_context()) {
    const AVOption* o = avutil::av_opt_find(sws, "sws_flags", nullptr, 0, 0);
    ret = o ? avutil::av_opt_eval_flags(sws, o, e->value, &flags) : AVERROR_OPTION_NOT_FOUND;
    swscale::sws_freeContext(sws);
  }
  if (ret < 0) {
    GetLogger()->Log(this, llError, "av_opt_eval_flags() failed");
    return ret;
  }
  Fsws_flags = static_cast<std::uint32_t>(flags);
  return 0;
}

}  // namespace vantor
