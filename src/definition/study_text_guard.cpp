// The study file's text before toml++ sees it; see study_text_guard.h.
#include "definition/study_text_guard.h"

#include <cstdint>
#include <cstdio>

namespace proxsim::study {
namespace {

// The code point of the UTF-8 sequence at text[at], and its length; length 0 when the
// bytes there are no well-formed sequence (overlong forms, surrogates and values beyond
// U+10FFFF are not).
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(at);
  length = 0;
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  std::size_t n;
  std::uint32_t value, smallest;
  if (b0 >= 0xc2 && b0 <= 0xdf) n = 2, value = b0 & 0x1fu, smallest = 0x80;
  else if (b0 >= 0xe0 && b0 <= 0xef) n = 3, value = b0 & 0x0fu, smallest = 0x800;
  else if (b0 >= 0xf0 && b0 <= 0xf4) n = 4, value = b0 & 0x07u, smallest = 0x10000;
  else return 0;
  if (at + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const std::uint8_t b = byte(at + k);
    if ((b & 0xc0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3fu);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  length = n;
  return value;
}

std::string code_point_name(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(value));
  return text;
}

bool is_ascii(std::string_view text, std::size_t at) { return static_cast<std::uint8_t>(text[at]) < 0x80; }

// After a backslash at text[at] in a basic string, the place of a character beyond ASCII
// that toml++ would test for white space, or npos. toml++ asks whether the escaped
// character is white space (in a multi-line string, where a backslash may end a line) and
// then skips the white space after it, and after a line-ending backslash every space and
// line break up to the next text: a character beyond ASCII at any of those places reaches
// its table. None of them can begin a valid escape.
std::size_t escape_beyond_ascii(std::string_view text, std::size_t at, bool multi_line) {
  std::size_t k = at + 1;
  if (k >= text.size()) return std::string_view::npos;
  if (!is_ascii(text, k)) return k;
  if (!multi_line) return std::string_view::npos;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  if (k < text.size() && !is_ascii(text, k)) return k;
  if (k >= text.size() || (text[k] != '\n' && text[k] != '\r')) return std::string_view::npos;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
  return k < text.size() && !is_ascii(text, k) ? k : std::string_view::npos;
}

// The number of quotes toml++ takes as the end of a multi-line string whose delimiter
// `quote` appears three times at text[at]: the whole run, up to five (one or two quotes
// just before the closing three belong to the string).
std::size_t closing_run(std::string_view text, std::size_t at, char quote) {
  std::size_t run = 0;
  while (run < 5 && at + run < text.size() && text[at + run] == quote) ++run;
  return run;
}

// Whether a quote may begin a string or a quoted key after the character `before` (the
// last one outside strings and comments): toml++ reads a quote that follows anything else
// (a sign, a digit, a bare key, another string) as part of the value before it, and looks
// past it for the value's end.
bool string_may_follow(std::uint32_t before) {
  switch (before) {
    case ' ': case '\t': case '\n': case '\r': case '=': case '[': case '{': case ',': case '.': return true;
    default: return false;
  }
}

TextFault fault_at(std::string_view text, std::size_t from, std::size_t line, std::size_t column, std::size_t at,
                   const std::string& reason) {
  for (std::size_t k = from; k < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<std::uint8_t>(text[k]) & 0xc0) != 0x80) {
      ++column;
    }
  }
  return {line, column, reason};
}

const char* const escape_rule =
    "; a backslash in a string begins an escape (\\b \\t \\n \\f \\r \\\" \\\\ \\uXXXX \\UXXXXXXXX), or in a "
    "multi-line string ends its line, and the text after a line-ending backslash must begin with an ASCII "
    "character: write a character beyond ASCII there as \\uXXXX";

}  // namespace

TextFault check_study_text(std::string_view text) {
  enum class Place { value, comment, basic, literal, multi_basic, multi_literal } place = Place::value;
  std::size_t line = 1, column = 1;
  const auto starts = [&](std::size_t at, const char* token) { return text.substr(at, 3) == token; };
  std::uint32_t before = '\n';  // the last character outside strings and comments
  std::size_t at = 0;
  if (text.substr(0, 3) == "\xef\xbb\xbf") at = 3;  // a byte-order mark, which toml++ skips
  while (at < text.size()) {
    std::size_t length;
    const std::uint32_t c = decode(text, at, length);
    if (length == 0) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "the byte 0x%02X begins no UTF-8 character; a study file is UTF-8 text",
                    static_cast<unsigned>(static_cast<std::uint8_t>(text[at])));
      return {line, column, reason};
    }
    if (c >= 0x80 && (place == Place::value)) {
      return {line, column,
              "the character " + code_point_name(c) + " \"" + std::string(text.substr(at, length)) +
                  "\" stands outside a string and a comment; TOML allows characters beyond ASCII only in quoted "
                  "strings (and quoted keys) and comments"};
    }
    std::size_t step = length;
    if (place == Place::value && (c == '"' || c == '\'') && !string_may_follow(before))
      return {line, column,
              std::string("the quote follows \"") + static_cast<char>(before) +
                  "\" directly; a string or a quoted key begins after white space, '=', '[', '{', ',' or '.'"};
    if ((place == Place::basic || place == Place::multi_basic) && c == '\\') {
      const std::size_t beyond = escape_beyond_ascii(text, at, place == Place::multi_basic);
      if (beyond != std::string_view::npos) {
        std::size_t beyond_length;
        const std::uint32_t b = decode(text, beyond, beyond_length);
        return fault_at(text, at, line, column, beyond,
                        "the character " + (beyond_length ? code_point_name(b) : std::string("beyond ASCII")) +
                            " follows a backslash" + escape_rule);
      }
    }
    if (place == Place::value) before = c;
    switch (place) {
      case Place::value:
        if (c == '#') place = Place::comment;
        else if (starts(at, "\"\"\"")) place = Place::multi_basic, step = 3;
        else if (starts(at, "'''")) place = Place::multi_literal, step = 3;
        else if (c == '"') place = Place::basic;
        else if (c == '\'') place = Place::literal;
        break;
      case Place::comment:
        if (c == '\n') place = Place::value, before = c;
        break;
      case Place::basic:
        if (c == '\\' && at + 1 < text.size() && text[at + 1] != '\n') step = 2;  // an escaped character
        else if (c == '"' || c == '\n') place = Place::value, before = c;  // toml++ refuses an unclosed string
        break;
      case Place::literal:
        if (c == '\'' || c == '\n') place = Place::value, before = c;
        break;
      case Place::multi_basic:
        if (c == '\\' && at + 1 < text.size()) step = 2;  // the escaped character is ASCII (checked above)
        else if (starts(at, "\"\"\"")) place = Place::value, before = c, step = closing_run(text, at, '"');
        break;
      case Place::multi_literal:
        if (starts(at, "'''")) place = Place::value, before = c, step = closing_run(text, at, '\'');
        break;
    }
    // Lines and columns as toml++ counts them (columns in characters).
    for (std::size_t k = 0; k < step && at < text.size(); ++k) {
      if (text[at] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<std::uint8_t>(text[at]) & 0xc0) != 0x80) {
        ++column;
      }
      ++at;
    }
  }
  return {};
}

}  // namespace proxsim::study
