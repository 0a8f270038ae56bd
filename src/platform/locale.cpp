/*
 * Chooses between two addresses by the message language, read afresh from the environment on each
 * call.
 */
#include "platform/locale.h"

#include "platform/environment.h"

namespace vantor {

bool UserLanguageIsChinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = GetEnv(name);
    // LC_ALL=en_US with LANG=zh_CN gives false: LANG is not reached.
    if (value && !value->empty()) return value->rfind("zh", 0) == 0;
  }
  return false;
}

std::string ChooseWebSite(const std::string& Main, const std::string& Regional) {
  return UserLanguageIsChinese() ? Regional : Main;
}

}  // namespace vantor
