#pragma once
// Option-table records for TFFOptions::parse_options, a small command-line parser in the style of the
// media libraries' tools: a table of definitions ended by a record with a null name, and the parse
// result split into a global group and a file group.
#include <cstdint>
#include <string>
#include <vector>

struct AVDictionary;

namespace vantor {

// Flag bits of TOptionDef::flags that the parser reads.
constexpr int OPT_HAS_ARG = 0x0001;  // the option takes the next argument as its value
constexpr int OPT_BOOL = 0x0002;     // a boolean that may be negated as "-no<name>"
// Any of these places the option in the file group instead of the global group.
constexpr int OPT_PERFILE = 0x2000;
constexpr int OPT_INPUT = 0x4000;
constexpr int OPT_OUTPUT = 0x8000;

using Tfunc_arg = int (*)(void* optctx, const char* opt, const char* arg);

union TOptionDefUnion {
  void* dst_ptr;
  Tfunc_arg func_arg;
  std::uint32_t off;
};

struct TOptionDef {
  const char* name;  // nullptr ends a table
  int flags;
  TOptionDefUnion u;
  const char* help;
  const char* argname;
};

struct TOption {
  const TOptionDef* opt = nullptr;  // the matched definition (points into the caller's table)
  std::string key;                  // the name as written, without the leading "-"
  std::string val;                  // the argument text
};

struct TOptionGroup {
  std::vector<TOption> opts;
  int nb_opts = 0;  // always opts.size()
  AVDictionary* codec_opts = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* resample_opts = nullptr;
  AVDictionary* sws_dict = nullptr;
  AVDictionary* swr_opts = nullptr;
};

struct TOptionParseContext {
  TOptionGroup global_opts;
  TOptionGroup file_opts;
};

// Appends (definition, key, value) to the group the definition belongs to. Raises
// Exception("Array too big.") when the group would reach (2^31 - 1) / sizeof(TOption) elements and
// Exception("Could not alloc buffer.") when memory runs out.
void add_opt(TOptionParseContext& octx, const TOptionDef* po, const std::string& key, const std::string& val);

// The definition whose name equals `name` up to its first ':'; nullptr when the table has none.
const TOptionDef* find_option(const TOptionDef* table, const char* name);

}  // namespace vantor
