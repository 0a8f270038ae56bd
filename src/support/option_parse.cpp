// The option store's command-line parser and its parse context.
#include "support/option_parse.h"

#include <climits>
#include <cstring>
#include <new>

#include "loader/av_api.h"
#include "platform/exception.h"
#include "support/logger.h"
#include "support/options.h"

namespace vantor {

namespace {

// One of the three bits is enough: flags 0x4001 select the file group, 0x0001 the global one.
TOptionGroup& group_of(TOptionParseContext& octx, const TOptionDef* po) {
  return (po->flags & (OPT_PERFILE | OPT_INPUT | OPT_OUTPUT)) ? octx.file_opts : octx.global_opts;
}

void free_group_dicts(TOptionGroup& g) {
  // The function pointer is null while the library is not bound, and the destructor of TFFOptions
  // also comes through here.
  if (!avutil::av_dict_free) return;
  avutil::av_dict_free(&g.codec_opts);
  avutil::av_dict_free(&g.format_opts);
  avutil::av_dict_free(&g.resample_opts);
  avutil::av_dict_free(&g.sws_dict);
  avutil::av_dict_free(&g.swr_opts);
}

// Leaves the dictionaries alone; free_group_dicts releases those.
void clear_group(TOptionGroup& g) {
  g.opts.clear();
  g.opts.shrink_to_fit();
  g.nb_opts = 0;
}

}  // namespace

// Comparing lengths as well as characters keeps prefixes apart: "b:v" is cut to length 1 and
// matches "b", but not "bf".
const TOptionDef* find_option(const TOptionDef* table, const char* name) {
  const char* colon = std::strchr(name, ':');
  const size_t len = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
  for (const TOptionDef* po = table; po->name; ++po)
    if (std::strlen(po->name) == len && std::strncmp(name, po->name, len) == 0) return po;
  return nullptr;
}

void add_opt(TOptionParseContext& octx, const TOptionDef* po, const std::string& key, const std::string& val) {
  TOptionGroup& g = group_of(octx, po);
  const size_t new_size = g.opts.size() + 1;
  // Checked before the append, so a refused option leaves the group unchanged and the size always
  // fits the int in nb_opts.
  if (new_size >= static_cast<size_t>(INT_MAX) / sizeof(TOption)) throw Exception("Array too big.");
  try {
    g.opts.push_back(TOption{po, key, val});
  } catch (const std::bad_alloc&) {
    throw Exception("Could not alloc buffer.");
  }
  g.nb_opts = static_cast<int>(g.opts.size());
}

void TFFOptions::uninit_parse_context() {
  clear_group(Foctx.file_opts);
  free_group_dicts(Foctx.file_opts);
  clear_group(Foctx.global_opts);
  uninit_opts();
}

// Frees first, because overwriting the context would lose the pointers to the file group's
// dictionaries.
void TFFOptions::init_parse_context() {
  uninit_parse_context();
  // The global group's dictionaries are never filled, so clearing them to empty loses nothing.
  Foctx = TOptionParseContext{};
  init_opts();
}

// Each name is tried against the caller's table, then the library options, then as a negated
// boolean. An early error return keeps the entries already added and leaves the collected
// dictionaries in the store, not in the file group.
int TFFOptions::parse_options(void* optctx, int argc, const char* const* argv, const TOptionDef* options,
                              const char* inout, bool AReturnOnInvalidOption) {
  TFFLogger* log = GetLogger();
  log->Log(this, llDebug, "Parsing the options.\n");

  int i = 0;
  while (i < argc && argv[i]) {
    const char* arg = argv[i++];
    log->Log(this, llDebug, "Reading option \"%s\" ... ", arg);

    // Catches an empty argument, a lone "-" and a word without a dash; without
    // AReturnOnInvalidOption just that one argument is skipped.
    if (arg[0] != '-' || !arg[1]) {
      if (AReturnOnInvalidOption) {
        if (*arg) {
          SetOptionErrorText(std::string("Failed to parse options on ") + arg);
          log->Log(this, llError, "Failed to parse options on %s\n", arg);
        } else {
          SetOptionErrorText("Failed to parse options");
          log->Log(this, llError, "Failed to parse options\n");
        }
        return AVERROR(EINVAL);
      }
      if (*arg)
        log->Log(this, llError, "Invalid option %s found while parsing options, ignore\n", arg);
      else
        log->Log(this, llError, "Invalid option found while parsing options, ignore\n");
      continue;
    }

    const char* name = arg + 1;
    // The index has already moved past the name, so argv[i] is the candidate value.
    const bool has_next = i < argc && argv[i];

    if (const TOptionDef* po = find_option(options, name)) {
      const char* value = "1";
      if (po->flags & OPT_HAS_ARG) {
        if (!has_next) {
          log->Log(this, llError, "Missing argument for option \"%s\".\n", name);
          return AVERROR(EINVAL);
        }
        value = argv[i++];
      }
      // The key keeps its stream specifier: "-b:v 1M" matching a table entry "b" is stored with
      // key "b:v" and value "1M".
      add_opt(Foctx, po, name, value);
      log->Log(this, llDebug, "matched as option \"%s\" (%s) with argument \"%s\".\n", po->name,
               po->help ? po->help : "", value);
      continue;
    }

    if (has_next) {
      // The value is only peeked at here; the index advances once a layer has accepted the option,
      // otherwise the argument stays available to the next round.
      const int ret = opt_default(name, argv[i]);
      if (ret >= 0) {
        log->Log(this, llDebug, "matched as AVOption \"%s\" with argument \"%s\".\n", name, argv[i]);
        ++i;
        continue;
      }
      // Only "not found" falls through to the negated form; a refused value ends the parse
      // whatever AReturnOnInvalidOption says.
      if (ret != AVERROR_OPTION_NOT_FOUND) {
        log->Log(this, llError, "Error parsing option \"%s\" with argument \"%s\".\n", name, argv[i]);
        return ret;
      }
    }

    if (name[0] == 'n' && name[1] == 'o') {
      const TOptionDef* po = find_option(options, name + 2);
      if (po && (po->flags & OPT_BOOL)) {
        // "-nofoo" finds the boolean "foo" but is stored under the key "nofoo" with value "0"; no
        // argument is consumed.
        add_opt(Foctx, po, name, "0");
        log->Log(this, llDebug, "matched as option \"%s\" (%s) with argument 0.\n", po->name, po->help ? po->help : "");
        continue;
      }
    }

    log->Log(this, llError, "Unrecognized option \"%s\".\n", name);
    // When parsing continues, a value following the unknown option is read as an argument of its
    // own in the next round.
    if (AReturnOnInvalidOption) return AVERROR_OPTION_NOT_FOUND;
  }

  // The file group takes over what opt_default collected. It must not hold anything yet: a second
  // parse without init_parse_context would silently drop the earlier dictionaries.
  TOptionGroup& g = Foctx.file_opts;
  if (g.sws_dict || g.swr_opts || g.codec_opts || g.format_opts || g.resample_opts)
    throw Exception("Assertion failed: parse_options needs init_parse_context before parsing again");
  g.sws_dict = Fsws_dict;
  g.swr_opts = Fswr_opts;
  g.codec_opts = Fcodec_opts;
  g.format_opts = Fformat_opts;
  g.resample_opts = Fresample_opts;
  // Ownership has moved to the file group. The pointers must be null before init_opts, which
  // starts by freeing them and would otherwise destroy the dictionaries just handed over.
  Fsws_dict = Fswr_opts = Fcodec_opts = Fformat_opts = Fresample_opts = nullptr;
  init_opts();
  log->Log(this, llDebug, "Finished parsing the options.\n");
  return 0;
}

}  // namespace vantor
