// Text rules of the account: Unicode white space at the ends, control characters, the e-mail's
// lower-casing and the comparison of e-mails.
#pragma once

#include <string>
#include <string_view>

#include "base/letter_case.h"

namespace kivo::account {

// text without the Unicode white-space characters (White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

// True when text holds a character in U+0000-U+001F or U+007F-U+009F (or is not UTF-8).
bool has_control_char(std::string_view text);

using base::lower_case;

// The e-mail as the account service receives it: trimmed of white space and lower-cased.
std::string normalize_email(std::string_view email);

using base::equals_ignoring_ascii_case;

// An e-mail the account accepts: 1 to 254 bytes with an "@".
bool is_usable_email(std::string_view email);

}  // namespace kivo::account
