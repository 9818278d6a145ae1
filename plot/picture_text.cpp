#include "picture_text.h"

#include <map>
#include <mutex>

#ifdef PROXSIM_PLOT_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace proxsim_plot {
namespace {

// The next code point of UTF-8 text from `at`, which it advances past it; a byte that
// starts no valid sequence stands for itself, so that nothing is lost.
char32_t next_code_point(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (length == 1 || at + length > text.size()) return byte(at++);
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return byte(at++);
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  at += length;
  return value;
}

// Whether the current font has a glyph for the character of `piece` (glyph 0 is the
// missing glyph's box).
bool current_font_has(cairo_t* cr, const std::string& piece) {
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  const cairo_status_t status = cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, piece.data(),
                                                                 static_cast<int>(piece.size()), &glyphs, &count,
                                                                 nullptr, nullptr, nullptr);
  const bool has = status == CAIRO_STATUS_SUCCESS && count > 0 && glyphs[0].index != 0;
  cairo_glyph_free(glyphs);
  return has;
}

// A stretch of text drawn in one font: the current one (empty family) or a fallback.
struct text_run {
  std::string text;
  std::string family;
};

// Text cut where its font changes. ASCII, which the pictures' font always has, is never
// looked up.
std::vector<text_run> runs_of(cairo_t* cr, const std::string& text) {
  std::vector<text_run> runs;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    const std::string piece = text.substr(start, at - start);
    std::string family;
    if (c >= 0x80 && !current_font_has(cr, piece)) family = fallback_family(c);
    if (runs.empty() || runs.back().family != family) runs.push_back({"", family});
    runs.back().text += piece;
  }
  return runs;
}

// Does what `act` does with each run in its font, the current font's face and size kept
// for the runs in it and given back afterwards.
template <typename Act>
void for_each_run(cairo_t* cr, const std::string& text, Act act) {
  cairo_font_face_t* own = cairo_font_face_reference(cairo_get_font_face(cr));
  const bool toy = cairo_font_face_get_type(own) == CAIRO_FONT_TYPE_TOY;
  for (const text_run& run : runs_of(cr, text)) {
    if (run.family.empty() || !toy) {
      act(run.text);
      continue;
    }
    cairo_font_face_t* fallback = cairo_toy_font_face_create(run.family.c_str(), cairo_toy_font_face_get_slant(own),
                                                             cairo_toy_font_face_get_weight(own));
    cairo_set_font_face(cr, fallback);
    act(run.text);
    cairo_set_font_face(cr, own);
    cairo_font_face_destroy(fallback);
  }
  cairo_font_face_destroy(own);
}

#ifdef PROXSIM_PLOT_FONTCONFIG
// fontconfig's best sans-serif font for the character, if it truly has it: the character
// set outranks the family in fontconfig's matching, so a font that has it comes first.
std::string query_fallback_family(char32_t character) {
  std::string family;
  FcCharSet* wanted = FcCharSetCreate();
  FcPattern* pattern = FcPatternCreate();
  FcCharSetAddChar(wanted, character);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font_family));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcCharSet* has = nullptr;
    FcChar8* name = nullptr;
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, character) &&
        FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
      family = reinterpret_cast<const char*>(name);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return family;
}
#endif

}  // namespace

std::string fallback_family(char32_t character) {
#ifdef PROXSIM_PLOT_FONTCONFIG
  // Asked once per character: pictures are drawn from several threads at once (Python's
  // saves release the interpreter), so the answers are shared under a lock.
  static std::mutex lock;
  static std::map<char32_t, std::string> known;
  const std::lock_guard<std::mutex> held(lock);
  const auto found = known.find(character);
  if (found != known.end()) return found->second;
  return known[character] = query_fallback_family(character);
#else
  (void)character;
  return {};
#endif
}

double text_width(cairo_t* cr, const std::string& text) {
  double width = 0.0;
  for_each_run(cr, text, [&](const std::string& run) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, run.c_str(), &extents);
    width += extents.x_advance;
  });
  return width;
}

void show_text(cairo_t* cr, const std::string& text) {
  for_each_run(cr, text, [&](const std::string& run) { cairo_show_text(cr, run.c_str()); });
}

void text_path(cairo_t* cr, const std::string& text) {
  for_each_run(cr, text, [&](const std::string& run) { cairo_text_path(cr, run.c_str()); });
}

}  // namespace proxsim_plot
