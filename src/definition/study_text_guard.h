// The study file's text checked before toml++ parses it. toml++ 3.3 (Debian's) reaches
// __builtin_unreachable in its table of Unicode white space for many code points outside
// ASCII (U+00A1–U+0499, U+2C6E–U+3067, U+FB06–U+FEFE among them) where it looks for white
// space or a bare key, which is undefined behaviour in every build. TOML 1.0 allows
// characters beyond ASCII only inside strings and comments, so the guard checks that the
// text is UTF-8 and that every such character stands in a string or a comment; toml++ then
// never meets one where it would consult that table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace proxsim::study {

struct TextFault {
  std::size_t line = 0, column = 0;  // from 1; column in characters; line 0: no fault
  std::string reason;
};

// The first place where the text is not UTF-8 or holds a character beyond ASCII outside a
// string or a comment (a byte-order mark at the start aside), or line 0.
TextFault check_study_text(std::string_view text);

}  // namespace proxsim::study
