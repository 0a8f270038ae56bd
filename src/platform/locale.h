// The user's interface language, as far as the pack needs it.
#pragma once

#include <string>

namespace vantor {

// Whether the user's messages are in Chinese: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty (the order in which the C library resolves the messages category) begins with "zh".
bool UserLanguageIsChinese();

// The web-site address for this user: Regional when the user's language is Chinese, else Main.
std::string ChooseWebSite(const std::string& Main, const std::string& Regional);

}  // namespace vantor
