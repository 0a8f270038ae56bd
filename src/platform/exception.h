#pragma once
// The pack's exception type. Only a few operations raise (binding an entry point, a second explicit
// logger, an unknown forced format, CheckLibAV); everything else reports through LastErrMsg.
#include <stdexcept>
#include <string>

namespace vantor {

class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace vantor
