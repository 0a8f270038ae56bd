/*
 * Checks that the language decision takes the first non-empty variable of LC_ALL, LC_MESSAGES and
 * LANG, and that the choice of web site follows that decision.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/environment.h"

namespace vantor {
namespace {

// nullopt removes the variable, while an empty string sets it to empty; the table needs both
// states.
void Put(const char* name, const std::optional<std::string>& value) {
  if (value) SetEnv(name, *value);
  else RemoveEnv(name);
}

TEST(Locale, FirstSetVariableDecides) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The environment is shared by the whole process, so the original values are kept and put back
  // after the last case, unset ones included.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = GetEnv(names[i]);

  using V = std::optional<std::string>;
  struct Case {
    V all, messages, lang;
    bool chinese;
  };
  const Case cases[] = {
      {{}, {}, {}, false},
      {{}, {}, "zh_CN.UTF-8", true},
      {{}, {}, "zh_TW", true},
      {{}, {}, "en_US.UTF-8", false},
      {{}, "zh_CN.UTF-8", "en_US.UTF-8", true},
      {{}, "en_GB.UTF-8", "zh_CN.UTF-8", false},  // LC_MESSAGES outranks LANG
      {"zh_HK.UTF-8", "en_GB.UTF-8", "en_US", true},
      {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", false},  // LC_ALL outranks both
      {"", "", "zh_CN", true},                     // empty means not set
      {{}, {}, "ZH_CN", false},                    // locale names are case-sensitive
      {{}, {}, "xzh", false},
  };
  for (const Case& c : cases) {
    Put("LC_ALL", c.all);
    Put("LC_MESSAGES", c.messages);
    Put("LANG", c.lang);
    EXPECT_EQ(UserLanguageIsChinese(), c.chinese)
        << c.all.value_or("-") << " / " << c.messages.value_or("-") << " / " << c.lang.value_or("-");
    // The same environment must pick the regional address exactly when the language counts as
    // Chinese.
    EXPECT_EQ(ChooseWebSite("main", "regional"), c.chinese ? "regional" : "main");
  }
  for (int i = 0; i < 3; ++i) Put(names[i], saved[i]);
}

}  // namespace
}  // namespace vantor
