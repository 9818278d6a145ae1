// The study file: a TOML description of a whole study, read with toml++.
//
// The reader knows what only the file can say: its syntax, its keys, the types of its
// values and where each was written. The values themselves are judged by the definition's
// one door (definition/validate.h), whose words the reader places at the line and column of
// the key the door names, so that a refusal points at the exact key or value and says what
// is allowed. Lengths stay in the file's unit; only the presets' wavelengths (given in µm)
// are converted into it.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// toml++ 3.3 asserts, in builds without NDEBUG, on some malformed keys (such as "[{mask]")
// that its parser then refuses properly with a message; a study file of any text must give
// that message, never an abort, in every build type. So its internal asserts are off here
// as they are in release builds.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "platform/files.h"
#include "platform/text.h"
#include "proxsim/study.hpp"
#include "definition/study_text_guard.h"
#include "definition/validate.h"

namespace proxsim {
namespace {

// The most points read_axis takes for one axis, on the grid and on the swing curve alike. The
// wording "1 to 20001" is also written out by hand in two of read_axis's messages, so a change
// here must be made there too.
constexpr int max_axis_points = 20001;
constexpr int max_gds_number = 32767;  // GDSII layers and datatypes are 2-byte signed numbers

// Puts the text between double quotes just as it stands. A quote inside it is not escaped, so the
// result suits messages and not text that is to be parsed again.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The words with ", " between them: {"x", "y"} gives "x, y", one word gives itself and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t n = 0; n < words.size(); ++n) text += (n ? ", " : "") + words[n];
  return text;
}

// The longest study file and points file read. A study file of a million rectangles is some
// 40 MB; masks larger than that belong in a layout file. The limit stops a pipe that never
// ends (and a file that is no study) in well under a second.
constexpr std::size_t max_study_file_bytes = std::size_t{64} << 20;
// The same limit in words, written by hand: 64 << 20 is 67108864 bytes, which is 64 MiB. Change it
// together with max_study_file_bytes, or the refusal will quote a limit that is not the one
// applied.
const char* const max_study_file_words = "64 MiB";

// Reads the whole file at path into bytes; 0, or the errno why it cannot: EFBIG when it
// holds more than max_study_file_bytes (devices, which never end, are refused at once).
int read_whole_file(const std::string& path, std::string& bytes) {
  // Cleared first, so that a value left by some earlier call is not reported as the reason this
  // file did not open. If opening fails and errno is still 0, the answer is EISDIR, because 0
  // would tell the caller that the read went well.
  errno = 0;
  std::FILE* file = open_for_reading(path.c_str());
  if (!file) return errno != 0 ? errno : EISDIR;
  // A size known beforehand spares reading a file that would be refused anyway. The loop below
  // still counts what it really receives, since that can differ from the size asked for here.
  if (regular_file_size(fileno(file)) > static_cast<long long>(max_study_file_bytes)) {
    std::fclose(file);
    return EFBIG;
  }
  char chunk[1 << 14];
  // Reads 16384 bytes at a time until fread gives 0, which means either the end of the file or an
  // error; ferror tells the two apart after the loop. The chunks are appended, so the caller must
  // pass an empty string.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    // Tested before the append, so bytes never grows past the limit. A file of exactly 64 MiB
    // still passes; one byte more clears what was gathered and gives EFBIG.
    if (bytes.size() + got > max_study_file_bytes) {
      std::fclose(file);
      bytes.clear();
      return EFBIG;
    }
    bytes.append(chunk, got);
  }
  // The reason is taken before fclose, which may set errno itself. After a failed read bytes keeps
  // the part that did arrive, so a caller must look at the returned number before using it.
  const int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  return error;
}

// Why a file could not be read, in words: the system's, or the limit's for EFBIG.
std::string read_error_words(int error, const char* what_belongs_elsewhere) {
  if (error == EFBIG)
    return std::string("it holds more than ") + max_study_file_words + ", the most it may; " + what_belongs_elsewhere;
  if (error == ENODEV) return "it is a device, not a file or a pipe";
  return std::strerror(error);
}

// What a node is, in the words of a message.
std::string type_words(const toml::node& node) {
  // Strings and numbers are shown with their value, so that a message can say, for example, "must
  // be a string, not the integer 5". The default branch takes the node types not named above it,
  // TOML's dates and times.
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "the string " + in_quotes(node.as_string()->get());
    case toml::node_type::integer: return "the integer " + std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point: return "the number " + shortest(node.as_floating_point()->get());
    case toml::node_type::boolean: return node.as_boolean()->get() ? "true" : "false";
    default: return "a date or time";
  }
}

// Used twice: read() refuses a top-level key that is not listed here, and check_keys uses the list
// to recognise a top-level key written inside a table. A key added here without code in read() or
// its helpers to take it would be accepted and then ignored.
const std::vector<std::string> top_level_keys = {"unit",     "sheet",        "mask", "illumination",
                                                 "exposure", "grid",         "resist", "measure",
                                                 "stack",    "section",      "swing"};

// A shape with the place it was written, so that rectangles and polygons are painted in the
// order they appear in the file however the two lists are interleaved.
struct PlacedShape {
  // Line and column of the shape's own table, the sort key in read_mask.
  toml::source_position at;
  Shape shape;
};

// Turns one file into one StudyDefinition. read() parses the text and passes the tree's tables to
// the read_ methods, which fill the definition section by section; the small value readers check
// types and raise a StudyError at the node's place. The order matters: later sections use the
// unit, the mask's shapes and the resist read before them. The dose-to-clear and the note that
// [resist] lists doses wait in mutable members until the exposure is read. A reader serves one
// read(), because those members are not reset.
class StudyFileReader {
 public:
  // folder_ is worked out from path_, not from the parameter, which has been moved from by then.
  // This holds because members are initialised in the order they are declared, so path_ must stay
  // declared before folder_.
  explicit StudyFileReader(std::string path)
      : path_(std::move(path)), folder_(std::filesystem::path(path_).parent_path()) {}

  // Builds the definition in a fixed order and then has it judged as a whole. The parsed tree
  // lives in this method until the end, because the references the helpers pass around, and the
  // places used in messages, point into it.
  StudyDefinition read() {
    const toml::table root = parse();
    check_keys(root, "the top level", top_level_keys);
    StudyDefinition definition;
    // A sheet gives a complete starting definition, and the sections of the file are then laid
    // over it. It has to come first, because this assignment replaces the entire definition.
    if (const toml::node* sheet = root.get("sheet")) definition = sheet_study(*sheet);
    // Passed to the sections that are otherwise compulsory: with a sheet underneath, the spectrum,
    // the gap and the grid may be left out, and the values already in the definition stay.
    const bool from_sheet = root.contains("sheet");
    definition.origin = path_;
    // The text kept by parse(), so this copy has to come after that call.
    definition.text = text_;
    definition.unit = "um";
    // Read ahead of the sections, since the presets for the spectrum and the substrate are asked
    // for in this unit. Without the key the unit is "um", also when the study starts from a sheet.
    if (const toml::node* unit = root.get("unit")) {
      definition.unit = text(*unit, "unit");
      if (const std::optional<std::string> words = study::unit_fault(definition.unit)) fail(*unit, *words);
    }
    // The model first, as the file says it beside the gaps: the mask is read (and judged by
    // the door) under it.
    if (const toml::node* exposure = root.get("exposure"); exposure && exposure->is_table())
      if (const toml::node* model = exposure->as_table()->get("model"))
        definition.model = choice(*model, "exposure.model", {"fresnel", "exact"}) == "exact" ? Model::exact : Model::fresnel;
    if (const toml::node* mask = root.get("mask")) read_mask(table(*mask, "[mask]"), definition);
    read_illumination(root, definition, from_sheet);
    read_exposure(root, definition, from_sheet);
    read_grid(root, definition, from_sheet);
    // Comes after the mask, because a measurement's shape number is checked against the mask's
    // list, and before the doses, because read_absolute_dose writes into the resist set here.
    read_resist(root, definition);
    read_stack_and_dose(root, definition);
    // Must follow read_stack_and_dose, which is where a dose-to-clear gets the nominal dose it is
    // divided by.
    check_dose_to_clear(definition);
    // The last step, once every section is in place, so that rules joining several sections can be
    // judged. The fault comes back as a key path, which refuse_at_key turns into a line and
    // column.
    if (const std::optional<study::DefinitionFault> fault = study::find_definition_fault(definition))
      refuse_at_key(root, *fault);
    return definition;
  }

 private:
  // The study file's path as the caller gave it; it opens each message that names a place in this
  // file.
  std::string path_;
  // The folder of the study file, against which resolve() reads relative paths. It is empty when
  // the path has no folder part, as in "study.toml".
  std::filesystem::path folder_;
  mutable std::string text_;  // the file as read

  // ---- Places and messages ---------------------------------------------------------

  [[noreturn]] void fail_at(const toml::source_position& at, const std::string& what) const {
    const bool known = at.line > 0;
    throw StudyError(StudyError::Kind::input, path_ + ":" + std::to_string(known ? at.line : 1) + ":" +
                                                  std::to_string(known ? at.column : 1) + ": " + what);
  }
  [[noreturn]] void fail(const toml::node& node, const std::string& what) const {
    fail_at(node.source().begin, what);
  }

  // The door's fault at the deepest node of its key's path that the file holds: the value
  // itself, or the table that lacks the key. Paths are keys joined by dots, an array's
  // entries counted from 1 after '#' ("measure#1.cut.x") or in brackets ("x[2]").
  [[noreturn]] void refuse_at_key(const toml::table& root, study::DefinitionFault fault) const {
    // The door names a study's one gap `gap`; the file may have written it as a list of one.
    const toml::node* exposure = root.get("exposure");
    // With gaps = [z] the file has no key `gap`, so the path would stop at the [exposure] table.
    // Rewriting the key as "exposure.gaps#1" leads the walk below to the number itself.
    if (fault.key == "exposure.gap" && exposure && exposure->is_table() && !exposure->as_table()->contains("gap") &&
        exposure->as_table()->contains("gaps")) {
      // Takes the old key off the front of the words and puts the new one there. This relies on
      // the words opening with the key itself, because the cut is made purely by its length.
      fault.words = "exposure.gaps#1" + fault.words.substr(fault.key.size());
      fault.key = "exposure.gaps#1";
    }
    // Walks down from the root one step at a time, and node stays at the deepest place found. For
    // "measure#1.cut.x" that is the array's first entry, then its cut, then x. If the cut has no x
    // the walk stops there, and the message points at the cut's table.
    const toml::node* node = &root;
    std::string_view path = fault.key;
    while (!path.empty() && node) {
      const std::size_t dot = path.find('.');
      // One step is the text up to the next dot. The part before '#' or '[' is the key, and the
      // digits after the mark are an index counted from 1.
      std::string_view step = path.substr(0, dot);
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
      const std::size_t mark = step.find_first_of("#[");
      const toml::table* table = node->as_table();
      const toml::node* next = table ? table->get(step.substr(0, mark)) : nullptr;
      // Runs at most once for a step, because emptying step at the end makes the condition false;
      // a step can therefore hold one index. from_chars stops at the first character that is no
      // digit, so "x[2]" gives 2 without any care for the bracket.
      while (next && mark != std::string_view::npos && mark < step.size()) {
        std::size_t index = 0;
        const char* digits = step.data() + mark + 1;
        std::from_chars(digits, step.data() + step.size(), index);
        const toml::array* array = next->as_array();
        // The path counts from 1 and the array from 0. An index that cannot be read stays 0 and,
        // like one past the end, gives no node, so the message falls back to the array's parent.
        next = array && index >= 1 && index <= array->size() ? array->get(index - 1) : nullptr;
        step = std::string_view();
      }
      if (!next) break;
      node = next;
    }
    // If not even the first step was found there is no useful place, and the empty position is
    // printed by fail_at as 1:1.
    fail_at(node == &root ? toml::source_position{} : node->source().begin, fault.words);
  }

  toml::table parse() const {
    std::string bytes;
    // A file that cannot be read is of Kind::file and carries the system's error number, while
    // faults in the text are of Kind::input. There is no line to name, so the message has the path
    // alone.
    if (const int error = read_whole_file(path_, bytes))
      throw StudyError(StudyError::Kind::file,
                       path_ + ": cannot read the study file: " +
                           read_error_words(error, "a mask of millions of shapes belongs in a layout file ([mask] layout)"),
                       error);
    // Kept before the text is checked or parsed; read() copies it into the definition.
    text_ = bytes;
    // toml++ must not meet a character beyond ASCII outside a string or comment (see
    // study_text_guard.h).
    const study::TextFault fault = study::check_study_text(bytes);
    if (fault.line > 0)
      throw StudyError(StudyError::Kind::input, path_ + ":" + std::to_string(fault.line) + ":" +
                                                    std::to_string(fault.column) + ": " + fault.reason);
    try {
      // path_ is handed over only as the name of the source. What is parsed is the text already in
      // memory, the same bytes as in text_.
      return toml::parse(bytes, path_);
    } catch (const toml::parse_error& e) {
      fail_at(e.source().begin, "not valid TOML: " + std::string(e.description()));
    }
  }

  // Refuses every key of `table` not in `allowed`, naming the nearest allowed one.
  // `also`: keys the table takes beside its own, named after them (the model's tolerance in
  // [exposure], which sets how exactly the rest is computed, and its gap_map or gap travel,
  // which stand for the gaps).
  void check_keys(const toml::table& table, const std::string& name, const std::vector<std::string>& own,
                  const std::vector<std::string>& also = {}) const {
    // The two lists are joined for the test and for the suggestion, while the message shows them
    // apart: "takes ..." for the table's own keys and "and ..." for the others.
    std::vector<std::string> allowed = own;
    allowed.insert(allowed.end(), also.begin(), also.end());
    for (const auto& [key, value] : table) {
      const std::string_view word = key.str();
      if (std::find(allowed.begin(), allowed.end(), word) != allowed.end()) continue;
      std::string what = "unknown key " + in_quotes(word) + " in " + name;
      const NearestWord nearest = nearest_word(word, allowed);
      // A suggestion is made only for a near miss: up to 2 for short words, up to a third of the
      // length for longer ones. An unknown key of 12 letters may be 4 away, one of 5 letters only
      // 2.
      if (nearest.distance <= std::max<std::size_t>(2, word.size() / 3))
        what += "; did you mean " + in_quotes(allowed[nearest.index]) + "?";
      // In TOML a key after a [table] header belongs to that table, so `unit` written below [grid]
      // arrives here as a key of [grid]. This hint tells the user to move it rather than to rename
      // it.
      if (name != "the top level" &&
          std::find(top_level_keys.begin(), top_level_keys.end(), word) != top_level_keys.end())
        what += "; " + in_quotes(word) + " belongs at the top level, before the first [table]";
      // Points at the key and not at its value, as the key is what has to change. The first
      // unknown key met ends the reading.
      fail_at(key.source().begin,
              what + " (" + name + " takes " + joined(own) + ")" + (also.empty() ? "" : ", and " + joined(also)));
    }
  }

  // ---- Values ----------------------------------------------------------------------

  const toml::table& table(const toml::node& node, const std::string& name) const {
    // The reference returned points into the parsed tree and is valid only while read() holds that
    // tree.
    if (const toml::table* t = node.as_table()) return *t;
    fail(node, name + " must be a table, not " + type_words(node));
  }

  // Checks only that the node is an array. `of` describes the entries for the message; their types
  // are checked by the caller as it goes through them, and an empty array passes.
  const toml::array& array(const toml::node& node, const std::string& name, const std::string& of) const {
    if (const toml::array* a = node.as_array()) return *a;
    fail(node, name + " must be an array of " + of + ", not " + type_words(node));
  }

  std::string text(const toml::node& node, const std::string& name) const {
    if (const auto* s = node.as_string()) return s->get();
    fail(node, name + " must be a string, not " + type_words(node));
  }

  // A string out of a list of choices.
  std::string choice(const toml::node& node, const std::string& name,
                     const std::vector<std::string>& choices) const {
    // Compared letter for letter, so "Exact" is refused where "exact" is a choice. Callers turn
    // the word into an enum by comparing it again, so a new word must be added to both the list
    // and that comparison.
    const std::string value = text(node, name);
    if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
      std::vector<std::string> shown;
      for (const std::string& c : choices) shown.push_back(in_quotes(c));
      fail(node, name + " " + in_quotes(value) + " is not one of " + joined(shown));
    }
    return value;
  }

  bool boolean(const toml::node& node, const std::string& name) const {
    if (const auto* b = node.as_boolean()) return b->get();
    fail(node, name + " must be true or false, not " + type_words(node));
  }

  // Takes TOML integers and floats alike, so gap = 20 and gap = 20.0 read the same. Every numeric
  // value that may have a fraction goes through here, which is why the finiteness test below
  // covers them all.
  double number(const toml::node& node, const std::string& name) const {
    double value = 0;
    if (const auto* i = node.as_integer())
      value = static_cast<double>(i->get());
    else if (const auto* f = node.as_floating_point())
      value = f->get();
    else
      fail(node, name + " must be a number, not " + type_words(node));
    // TOML has inf and nan as ordinary floats, so the type alone does not rule them out. Callers
    // can compare and divide without meeting a NaN from the file.
    if (!std::isfinite(value)) fail(node, name + " must be a finite number, not " + shortest(value));
    return value;
  }

  // Numbers with a lower bound: "0 or more" (strict false) or "more than 0" (strict true).
  double number_from(const toml::node& node, const std::string& name, double lowest, bool strict) const {
    const double value = number(node, name);
    // With lowest 0, strict refuses 0 itself and the other form takes it. The message follows the
    // same choice: "more than 0" or "0 or more".
    if (strict ? !(value > lowest) : value < lowest)
      fail(node, name + " is " + shortest(value) + "; it must be " + (strict ? "more than " : "") +
                     shortest(lowest) + (strict ? "" : " or more"));
    return value;
  }

  // [a, b] of two numbers.
  std::pair<double, double> number_pair(const toml::node& node, const std::string& name) const {
    // Exactly two entries; which of them is larger is not looked at. For an array of the wrong
    // length the message adds the count, as in "not an array of 3 values".
    const toml::array* a = node.as_array();
    if (!a || a->size() != 2) fail(node, name + " must be a pair [a, b] of numbers, not " + type_words(node) +
                                             (a ? " of " + std::to_string(a->size()) + " values" : ""));
    // Entries are named from 1, as in "mask.rectangles#2.x[1]". The braces fix the evaluation from
    // left to right, so when both entries are wrong the first one is reported.
    return {number((*a)[0], name + "[1]"), number((*a)[1], name + "[2]")};
  }

  // A complex transmission: a number (real) or [re, im].
  complex transmission(const toml::node& node, const std::string& name) const {
    if (node.as_array()) {
      const auto pair = number_pair(node, name);
      return {pair.first, pair.second};
    }
    // Tested before number() is called, so that the message offers both forms; number() alone
    // would ask only for a number.
    if (!node.as_integer() && !node.as_floating_point())
      fail(node, name + " must be a number or [re, im], not " + type_words(node));
    return {number(node, name), 0.0};
  }

  const toml::node& required(const toml::table& table, const char* key, const std::string& name,
                             const std::string& what) const {
    // A missing key has no place of its own, so the fault is put at the table that lacks it.
    // `what` shows how the key is written.
    if (const toml::node* node = table.get(key)) return *node;
    fail(table, name + " has no " + key + " (" + what + ")");
  }

  std::string resolve(const std::string& path) const {
    const std::filesystem::path given(path);
    // A relative path counts from the study file's folder and not from where the program was
    // started: "mask.gds" in runs/a/study.toml becomes runs/a/mask.gds. An absolute path, or a
    // study file without a folder part, leaves the text as it is.
    return given.is_absolute() || folder_.empty() ? path : (folder_ / given).string();
  }

  // ---- The sheet -------------------------------------------------------------------

  StudyDefinition sheet_study(const toml::node& node) const {
    const std::string path = resolve(text(node, "sheet"));
    // A fault inside the sheet is raised again at the `sheet` key of this file, with the sheet's
    // own message behind it. The kind and the system error are carried over, so a caller can still
    // tell a file that could not be read from bad content.
    try {
      return study_from_sheet(path);
    } catch (const StudyError& e) {
      const toml::source_position at = node.source().begin;
      throw StudyError(e.kind(),
                       path_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                           ": the sheet cannot be taken: " + e.what(),
                       e.system_error());
    }
  }

  // ---- [mask] ----------------------------------------------------------------------

  void read_mask(const toml::table& mask, StudyDefinition& definition) const {
    check_keys(mask, "[mask]",
               {"background", "stacking", "rectangles", "polygons", "circles", "period", "lattice", "layout", "cell",
                "window", "margin", "staircase", "layers"});
    if (const toml::node* b = mask.get("background")) definition.mask.background = transmission(*b, "mask.background");
    if (const toml::node* s = mask.get("stacking"))
      definition.mask.stacking = choice(*s, "mask.stacking", {"paint", "add"}) == "add" ? Stacking::add : Stacking::paint;
    // Shapes given in the file replace a sheet's apertures as a whole.
    if (mask.contains("rectangles") || mask.contains("polygons") || mask.contains("circles") || mask.contains("layout")) {
      // Only the shapes and the layout go; background, stacking and lattice stay unless the file
      // gives them too. The clearing comes before the lists are read, since those are appended to
      // what is left.
      definition.mask.shapes.clear();
      definition.mask.layout.reset();
    }
    // The three lists are gathered here with their places and not put straight into the mask,
    // because their order in the file is known only once all of them have been read.
    std::vector<PlacedShape> placed;
    if (const toml::node* r = mask.get("rectangles")) read_rectangles(*r, placed);
    if (const toml::node* p = mask.get("polygons")) read_polygons(*p, placed);
    if (const toml::node* c = mask.get("circles")) read_circles(*c, placed);
    read_lattice(mask, definition);
    std::stable_sort(placed.begin(), placed.end(), [](const PlacedShape& a, const PlacedShape& b) {
      return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    });
    for (PlacedShape& shape : placed) definition.mask.shapes.push_back(std::move(shape.shape));
    read_layout(mask, definition);
  }

  void read_rectangles(const toml::node& node, std::vector<PlacedShape>& placed) const {
    const toml::array& list = array(node, "mask.rectangles", "tables { x = [a, b], y = [c, d], transmission = t }");
    for (std::size_t n = 0; n < list.size(); ++n) {
      const std::string name = "mask.rectangles#" + std::to_string(n + 1);
      const toml::table& t = table(list[n], name);
      check_keys(t, name, {"x", "y", "transmission"});
      Rectangle r;
      // The two ends are taken in the order written; nothing is swapped if the first is the
      // larger.
      std::tie(r.x1, r.x2) = number_pair(required(t, "x", name, "x = [x1, x2]"), name + ".x");
      std::tie(r.y1, r.y2) = number_pair(required(t, "y", name, "y = [y1, y2]"), name + ".y");
      // Without the key the shape keeps the transmission that its type starts with. The same holds
      // for circles, polygons and layout layers.
      if (const toml::node* tr = t.get("transmission")) r.transmission = transmission(*tr, name + ".transmission");
      placed.push_back({t.source().begin, r});
    }
  }

  void read_circles(const toml::node& node, std::vector<PlacedShape>& placed) const {
    const toml::array& list = array(node, "mask.circles", "tables { centre = [x, y], radius = r, transmission = t }");
    for (std::size_t n = 0; n < list.size(); ++n) {
      const std::string name = "mask.circles#" + std::to_string(n + 1);
      const toml::table& t = table(list[n], name);
      check_keys(t, name, {"centre", "radius", "transmission"});
      Circle c;
      const auto centre = number_pair(required(t, "centre", name, "centre = [x, y]"), name + ".centre");
      c.centre = {centre.first, centre.second};
      // Only the type is checked here. A radius of 0 or less goes into the definition, where its
      // range is judged together with the other values.
      c.radius = number(required(t, "radius", name, "radius = r, more than 0"), name + ".radius");
      if (const toml::node* tr = t.get("transmission")) c.transmission = transmission(*tr, name + ".transmission");
      placed.push_back({t.source().begin, c});
    }
  }

  // period = { x = px, y = py } or lattice = { a = [ax, ay], b = [bx, by] }: the shapes are
  // one cell of a mask repeated without end.
  void read_lattice(const toml::table& mask, StudyDefinition& definition) const {
    const toml::node* period = mask.get("period");
    const toml::node* lattice = mask.get("lattice");
    // Both keys fill the same member, so taking both would let one quietly win over the other.
    // Without either, a lattice already in the definition is kept.
    if (period && lattice) fail(*lattice, "give mask.period or mask.lattice, not both");
    if (period) {
      const toml::table& t = table(*period, "mask.period");
      check_keys(t, "mask.period", {"x", "y"});
      // The bound is tested here, while the keys x and y are still known. Once the period is
      // stored as two vectors, the definition no longer tells which of the two forms the file
      // used.
      const double px = number_from(required(t, "x", "mask.period", "x = the period along x, more than 0"), "mask.period.x", 0, true);
      const double py = number_from(required(t, "y", "mask.period", "y = the period along y, more than 0 (a grating's lines span the cell's height)"), "mask.period.y", 0, true);
      // A period is a lattice with vectors along the axes: { x = 2, y = 3 } becomes a = (2, 0) and
      // b = (0, 3).
      definition.mask.lattice = Lattice{{px, 0}, {0, py}};
    } else if (lattice) {
      const toml::table& t = table(*lattice, "mask.lattice");
      check_keys(t, "mask.lattice", {"a", "b"});
      const auto a = number_pair(required(t, "a", "mask.lattice", "a = [ax, ay]"), "mask.lattice.a");
      const auto b = number_pair(required(t, "b", "mask.lattice", "b = [bx, by]"), "mask.lattice.b");
      // The vectors go in as written; whether together they span a cell is not tested in this
      // method.
      definition.mask.lattice = Lattice{{a.first, a.second}, {b.first, b.second}};
    }
  }

  void read_polygons(const toml::node& node, std::vector<PlacedShape>& placed) const {
    const toml::array& list =
        array(node, "mask.polygons", "tables { points = [[x, y], ...], transmission = t }");
    for (std::size_t n = 0; n < list.size(); ++n) {
      const std::string name = "mask.polygons#" + std::to_string(n + 1);
      const toml::table& t = table(list[n], name);
      check_keys(t, name, {"points", "transmission"});
      Polygon polygon;
      const toml::node& points_node = required(t, "points", name, "points = [[x, y], ...]");
      const toml::array& points = array(points_node, name + ".points", "vertices [x, y]");
      // Vertices keep the order of the file, which is the order of the outline. Neither their
      // number nor the closing of the outline is looked at here.
      for (std::size_t v = 0; v < points.size(); ++v) {
        const auto xy = number_pair(points[v], name + " vertex " + std::to_string(v + 1));
        polygon.points.push_back({xy.first, xy.second});
      }
      if (const toml::node* tr = t.get("transmission")) polygon.transmission = transmission(*tr, name + ".transmission");
      placed.push_back({t.source().begin, std::move(polygon)});
    }
  }

  void read_layout(const toml::table& mask, StudyDefinition& definition) const {
    const toml::node* layout = mask.get("layout");
    // These keys mean something only for a layout file. Without one they are refused, since
    // ignoring them would leave the user believing that, say, a window was in force.
    for (const char* key : {"cell", "window", "margin", "staircase", "layers"}) {
      if (!layout && mask.contains(key))
        fail(*mask.get(key), std::string("mask.") + key + " needs mask.layout = \"FILE.gds\" beside it");
    }
    if (!layout) return;
    LayoutSource source;
    // Only the path is worked out and stored here; this method does not open the layout.
    source.path = resolve(text(*layout, "mask.layout"));
    if (const toml::node* c = mask.get("cell")) {
      source.cell = text(*c, "mask.cell");
      // An empty name is refused so that it cannot be confused with leaving the key out, which has
      // a meaning of its own.
      if (source.cell.empty()) fail(*c, "mask.cell is empty; leave it out to take the one top cell");
    }
    if (const toml::node* w = mask.get("window")) {
      const toml::table& t = table(*w, "mask.window");
      check_keys(t, "mask.window", {"x", "y"});
      Window window;
      std::tie(window.x_from, window.x_to) = number_pair(required(t, "x", "mask.window", "x = [from, to]"), "mask.window.x");
      std::tie(window.y_from, window.y_to) = number_pair(required(t, "y", "mask.window", "y = [from, to]"), "mask.window.y");
      source.window = window;
    }
    if (const toml::node* m = mask.get("margin")) source.margin = number(*m, "mask.margin");
    if (const toml::node* s = mask.get("staircase")) source.staircase = number(*s, "mask.staircase");
    // Required as soon as there is a layout, because the layers to take and their transmissions
    // come from this list. An empty array still passes this point.
    const toml::node& layers_node = required(mask, "layers", "[mask]", "layers = [ { gds = \"1/0\", transmission = 1 } ] beside layout");
    const toml::array& layers = array(layers_node, "mask.layers", "tables { gds = \"layer/datatype\", transmission = t }");
    for (std::size_t n = 0; n < layers.size(); ++n) {
      const std::string name = "mask.layers#" + std::to_string(n + 1);
      const toml::table& t = table(layers[n], name);
      check_keys(t, name, {"gds", "transmission"});
      LayoutLayer layer;
      const toml::node& gds = required(t, "gds", name, "gds = \"layer/datatype\"");
      std::tie(layer.layer, layer.datatype) = gds_pair(gds, name + ".gds");
      if (const toml::node* tr = t.get("transmission")) layer.transmission = transmission(*tr, name + ".transmission");
      // The layers keep the order in which the file lists them, and a layer listed twice is kept
      // twice.
      source.layers.push_back(layer);
    }
    definition.mask.layout = std::move(source);
  }

  // "layer/datatype", each 0 to 32767.
  std::pair<int, int> gds_pair(const toml::node& node, const std::string& name) const {
    const std::string value = text(node, name);
    // Accepts digits and nothing else. from_chars takes no blanks and no plus sign, the end test
    // refuses anything left over, and the first-character test refuses a minus. So "1" passes,
    // while "1 ", "-1" and "40000" do not; a number too big for an int is reported by from_chars
    // itself.
    const auto whole = [&](std::string_view digits, int& out) {
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
             digits[0] != '-' && out <= max_gds_number;
    };
    const std::size_t slash = value.find('/');
    int layer = 0, datatype = 0;
    // The order of the tests matters: the parts are cut out only once a slash is known to exist.
    // "1/0" splits into 1 and 0. In "1/0/2" the second part is "0/2", which does not parse to its
    // end and is refused.
    if (slash == std::string::npos || !whole(std::string_view(value).substr(0, slash), layer) ||
        !whole(std::string_view(value).substr(slash + 1), datatype))
      fail(node, name + " " + in_quotes(value) + " is not \"layer/datatype\" with two whole numbers 0 to " +
                     std::to_string(max_gds_number) + ", such as \"1/0\"");
    return {layer, datatype};
  }

  // ---- [illumination] --------------------------------------------------------------

  void read_illumination(const toml::table& root, StudyDefinition& definition, bool from_sheet) const {
    const toml::node* node = root.get("illumination");
    // Null when the file has no [illumination], which is allowed over a sheet. An [illumination]
    // that is not a table is refused by table() on the way.
    const toml::table* illumination = node ? &table(*node, "[illumination]") : nullptr;
    if (illumination)
      check_keys(*illumination, "[illumination]", {"spectrum", "lines", "source"});
    const toml::node* preset = illumination ? illumination->get("spectrum") : nullptr;
    const toml::node* lines = illumination ? illumination->get("lines") : nullptr;
    if (preset && lines) fail(*lines, "give illumination.spectrum or illumination.lines, not both");
    if (preset) {
      // The preset is asked for in the study's unit. It reports an unknown name by throwing
      // without a place in this file, so the error is caught and raised again at the key.
      const std::string name = text(*preset, "illumination.spectrum");
      try {
        definition.spectrum = spectrum_preset(name, definition.unit);
      } catch (const StudyError& e) {
        fail(*preset, e.what());
      }
    } else if (lines) {
      definition.spectrum = read_lines(*lines);
    } else if (!from_sheet) {
      const std::string what = "no spectrum: give [illumination] spectrum = \"i\", \"h\", \"g\" or \"ghi\", or lines = [ { wavelength = ..., weight = ... } ]";
      // Points at [illumination] when it exists but lacks a spectrum, and at the top of the file
      // when the table is missing altogether.
      if (illumination) fail(*illumination, what);
      fail_at({1, 1}, what);
    }
    if (const toml::node* source = illumination ? illumination->get("source") : nullptr)
      definition.source = read_source(*source);
    else if (!from_sheet)
      definition.source = Source{};  // one plane wave along the axis: shape "sheet" of half-angle 0
  }

  Spectrum read_lines(const toml::node& node) const {
    const toml::array& list = array(node, "illumination.lines", "tables { wavelength = w, weight = g }");
    Spectrum spectrum;
    for (std::size_t n = 0; n < list.size(); ++n) {
      const std::string name = "illumination.lines#" + std::to_string(n + 1);
      const toml::table& t = table(list[n], name);
      check_keys(t, name, {"wavelength", "weight"});
      SpectralLine line;
      line.wavelength = number(required(t, "wavelength", name, "wavelength = w, more than 0"), name + ".wavelength");
      // A line without a weight keeps the one SpectralLine starts with. Wavelength and weight are
      // checked here only for being finite numbers.
      if (const toml::node* w = t.get("weight")) line.weight = number(*w, name + ".weight");
      spectrum.lines.push_back(line);
    }
    return spectrum;
  }

  Source read_source(const toml::node& node) const {
    const toml::table& t = table(node, "illumination.source");
    const std::vector<std::string> all = {"shape",  "half_angle", "inner", "outer",     "radius",
                                          "centre", "diagonal",   "sigma", "tolerance", "file"};
    // Keys are checked twice. This first pass takes the parameters of all shapes together, so a
    // misspelt one gets a suggestion; the second, below, refuses a correctly spelt parameter that
    // belongs to another shape.
    check_keys(t, "illumination.source", all);
    const toml::node& shape_node = required(t, "shape", "illumination.source",
                                            "shape = \"sheet\", \"disc\", \"annulus\", \"quadrupole\", \"gaussian\" or \"points\"");
    const std::string shape =
        choice(shape_node, "illumination.source.shape", {"sheet", "disc", "annulus", "quadrupole", "gaussian", "points"});
    // The parameters of the chosen shape. "sheet" and "points" take no tolerance, so one given
    // beside them is refused and not ignored. A new parameter must be added to this list, to `all`
    // above and to the branch that reads it.
    const std::vector<std::string> takes =
        shape == "sheet"        ? std::vector<std::string>{"half_angle"}
        : shape == "disc"       ? std::vector<std::string>{"half_angle", "tolerance"}
        : shape == "annulus"    ? std::vector<std::string>{"inner", "outer", "tolerance"}
        : shape == "quadrupole" ? std::vector<std::string>{"radius", "centre", "diagonal", "tolerance"}
        : shape == "gaussian"   ? std::vector<std::string>{"sigma", "tolerance"}
                                : std::vector<std::string>{"file"};
    for (const auto& [key, value] : t) {
      if (key.str() == "shape" || std::find(takes.begin(), takes.end(), key.str()) != takes.end()) continue;
      fail_at(key.source().begin, in_quotes(key.str()) + " is not a parameter of source shape " + in_quotes(shape) +
                                      ", which takes " + joined(takes));
    }
    // Reads one required parameter and builds its full name for the messages; `what` is the hint
    // shown when it is missing. Ranges such as "more than 0" appear in the hint but are not tested
    // here.
    const auto angle = [&](const char* key, const char* what) {
      return number(required(t, key, "illumination.source", what), std::string("illumination.source.") + key);
    };
    Source source;
    if (shape == "sheet") {
      source.shape = SourceShape::sheet;
      source.half_angle = angle("half_angle", "half_angle in radians, 0 or more");
    } else if (shape == "disc") {
      source.shape = SourceShape::disc;
      source.half_angle = angle("half_angle", "half_angle in radians, more than 0");
    } else if (shape == "annulus") {
      source.shape = SourceShape::annulus;
      source.inner = angle("inner", "inner in radians, 0 or more");
      source.outer = angle("outer", "outer in radians, more than inner");
    } else if (shape == "quadrupole") {
      source.shape = SourceShape::quadrupole;
      source.radius = angle("radius", "radius of each pole in radians, more than 0");
      source.centre = angle("centre", "distance of the poles from the axis in radians");
      if (const toml::node* d = t.get("diagonal")) source.diagonal = boolean(*d, "illumination.source.diagonal");
    } else if (shape == "gaussian") {
      source.shape = SourceShape::gaussian;
      source.sigma = angle("sigma", "sigma in radians, more than 0");
    } else {
      source.shape = SourceShape::points;
      const toml::node& file = required(t, "file", "illumination.source", "file = \"points.csv\" of theta_x, theta_y, weight");
      source.points = read_points_file(file);
    }
    // Needs no test of the shape: the loop above has already refused a tolerance for the shapes
    // that do not take one.
    if (const toml::node* tol = t.get("tolerance")) source.tolerance = number(*tol, "illumination.source.tolerance");
    return source;
  }

  // A CSV file of theta_x, theta_y, weight (radians, radians, 0 or more) a line, with '#'
  // comments, blank lines and an optional header line of words.
  std::vector<SourcePoint> read_points_file(const toml::node& node) const {
    const std::string path = resolve(text(node, "illumination.source.file"));
    std::string bytes;
    // A points file that cannot be read is reported at the `file` key of the study file, where the
    // wrong path would be corrected. Faults in its content are reported by `refuse` at their place
    // in the points file.
    if (const int error = read_whole_file(path, bytes)) {
      const toml::source_position at = node.source().begin;
      throw StudyError(StudyError::Kind::file,
                       path_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                           ": cannot read the points file " + path + ": " +
                           read_error_words(error, "a source needs thousands of directions, not millions"),
                       error);
    }

    const auto refuse = [&](std::size_t line, std::size_t column, const std::string& what) {
      throw StudyError(StudyError::Kind::input,
                       path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what);
    };
    std::vector<SourcePoint> points;
    double total = 0;
    bool seen_content = false;
    std::size_t line_number = 0;
    // One pass for each line. find gives npos on a last line without a newline, and min turns that
    // into the end of the text, so this line is read like the others. start then lies past the end
    // and the loop stops.
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
      std::string_view line(bytes.data() + start, end - start);
      ++line_number;
      start = end + 1;
      // Lines ending in "\r\n" would otherwise keep the '\r' in the last field, and the weight
      // would not parse as a number.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::size_t first = line.find_first_not_of(" \t");
      // A '#' counts only as the first character that is not blank. After values it becomes part
      // of the third field, so "0,0,1 # axis" is refused as a weight that is not a number.
      if (first == std::string_view::npos || line[first] == '#') continue;
      // The fields and the columns they start at.
      std::vector<std::pair<std::string_view, std::size_t>> fields;
      // Splits at each comma and trims blanks, with column moving along so that it points at the
      // first real character, counted from 1. A comma at the end of the line gives one more, empty
      // field: "0,0,1," has four and is refused.
      for (std::size_t from = 0;;) {
        const std::size_t comma = std::min(line.find(',', from), line.size());
        std::string_view field = line.substr(from, comma - from);
        std::size_t column = from + 1;
        while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1), ++column;
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
        fields.push_back({field, column});
        if (comma == line.size()) break;
        from = comma + 1;
      }
      double values[3] = {0, 0, 0};
      bool numeric[3] = {false, false, false};
      for (std::size_t k = 0; k < fields.size() && k < 3; ++k) {
        const std::string_view f = fields[k].first;
        // from_chars does not accept a leading plus sign, so one is stepped over: "+0.01" reads as
        // 0.01.
        const char* begin = f.data() + (!f.empty() && f.front() == '+' ? 1 : 0);
        const auto [stop, ec] = std::from_chars(begin, f.data() + f.size(), values[k]);
        // The whole field must be used up, so "0.1x" and an empty field are not numeric. Nor is
        // "1e999", since from_chars reports it as out of range.
        numeric[k] = ec == std::errc() && stop == f.data() + f.size() && !f.empty();
      }
      const bool first_content = !seen_content;
      seen_content = true;
      // Only the first line with content can be a header, and only if none of its three fields is
      // a number. "theta_x, 0, 1" is therefore reported as a fault and not skipped as a header.
      // Comments and blank lines above the header do not count as content.
      if (first_content && fields.size() == 3 && !numeric[0] && !numeric[1] && !numeric[2]) continue;  // header
      if (fields.size() != 3)
        refuse(line_number, 1, "a line has " + std::to_string(fields.size()) +
                                   " fields; each line holds theta_x, theta_y, weight separated by commas");
      const char* names[3] = {"theta_x", "theta_y", "weight"};
      for (std::size_t k = 0; k < 3; ++k) {
        if (!numeric[k])
          refuse(line_number, fields[k].second, std::string(names[k]) + " " + in_quotes(fields[k].first) + " is not a number");
        // from_chars reads "inf" and "nan" as valid numbers, so they get through the test above
        // and must be stopped here.
        if (!std::isfinite(values[k]))
          refuse(line_number, fields[k].second, std::string(names[k]) + " must be a finite number");
      }
      if (values[2] < 0)
        refuse(line_number, fields[2].second, "weight " + shortest(values[2]) + " is negative; weights must be 0 or more");
      // A direction of weight 0 is kept; only the sum over all lines has to be more than 0.
      points.push_back({values[0], values[1], values[2]});
      total += values[2];
    }
    // A fault of the whole file has no line of its own, so it is placed at 1:1 of the points file.
    if (points.empty()) refuse(1, 1, "no source directions: each line holds theta_x, theta_y, weight (radians, radians, 0 or more)");
    if (!(total > 0)) refuse(1, 1, "the weights sum to 0; at least one must be more than 0");
    return points;
  }

  // ---- [exposure] ------------------------------------------------------------------

  void read_exposure(const toml::table& root, StudyDefinition& definition, bool from_sheet) const {
    const toml::node* node = root.get("exposure");
    const toml::table* exposure = node ? &table(*node, "[exposure]") : nullptr;
    // Some keys accepted here are read elsewhere: the model in read(), before the mask, and
    // depths, depth, irradiance, time and doses in read_stack_and_dose. This remains the one place
    // where unknown keys of [exposure] are refused.
    if (exposure)
      check_keys(*exposure, "[exposure]", {"gap", "gaps", "model", "paraxial_warning", "depths", "depth", "irradiance", "time", "doses"},
                 {"tolerance", "gap_map", "gap_travel"});
    const toml::node* gap = exposure ? exposure->get("gap") : nullptr;
    const toml::node* gaps = exposure ? exposure->get("gaps") : nullptr;
    const toml::node* gap_map = exposure ? exposure->get("gap_map") : nullptr;
    // The gap can be given in four ways: gap, gaps, gap_map or gap_travel. The tests here and in
    // the travel branch below refuse each pair of them, so none is silently dropped.
    if (gap && gaps) fail(*gaps, "give exposure.gap or exposure.gaps, not both");
    const toml::node* travel = exposure ? exposure->get("gap_travel") : nullptr;
    if (gap_map && (gap || gaps))
      fail(*gap_map, "give exposure.gap_map or exposure.gap" + std::string(gap ? "" : "s") + ", not both: the gap map "
                     "gives every point of the map its own gap");
    if (travel && gap_map)
      fail(*travel, "give exposure.gap_travel or exposure.gap_map, not both: the travel averages every point over "
                    "the same gaps, the gap map gives every point its own gap");
    if (gap_map) {
      // Gaps already in the definition, for example from a sheet, are dropped so that they do not
      // stand beside the map. The travel branch does the same.
      definition.gaps.clear();
      definition.gap_map = read_gap_map(*gap_map);
    } else if (travel) {
      if (gap || gaps) fail(*travel, "give exposure.gap_travel or exposure.gap(s), not both: the travel gives one map, "
                                     "averaged over the gaps from its `from` to its `to`");
      definition.gaps.clear();
      definition.gap_travel = read_gap_travel(*travel);
    } else if (gap) {
      // A single gap is stored as a list of one, the same form that gaps = [z] gives. That is why
      // refuse_at_key has to look up which of the two the file used.
      definition.gaps = {number(*gap, "exposure.gap")};
    } else if (gaps) {
      const toml::array& list = array(*gaps, "exposure.gaps", "gaps, 0 or more");
      definition.gaps.clear();
      for (std::size_t n = 0; n < list.size(); ++n)
        definition.gaps.push_back(number(list[n], "exposure.gaps#" + std::to_string(n + 1)));
    } else if (!from_sheet) {
      const std::string what = "no gap: give [exposure] gap = z or gaps = [z1, z2, ...]";
      if (exposure) fail(*exposure, what);
      fail_at({1, 1}, what);
    }
    if (const toml::node* warning = exposure ? exposure->get("paraxial_warning") : nullptr)
      definition.paraxial_warning = number(*warning, "exposure.paraxial_warning");
    if (const toml::node* tolerance = exposure ? exposure->get("tolerance") : nullptr)
      definition.tolerance = number(*tolerance, "exposure.tolerance");
  }

  // gap_map = { centre = g, slope = [sx, sy] } (a plane), or { x = [...], y = [...],
  // gaps = [[...], ...] } (a table, one row of gaps per y node).
  GapMap read_gap_map(const toml::node& node) const {
    const toml::table& t = table(node, "exposure.gap_map");
    GapMap map;
    // The presence of `gaps` decides the form: with it the map is a table, without it a plane.
    // Each form then has its own list of keys, so a slope beside a table is refused.
    if (!t.contains("gaps")) {
      check_keys(t, "exposure.gap_map", {"centre", "slope"});
      const toml::node* centre = t.get("centre");
      if (!centre) fail(node, "exposure.gap_map needs centre = g (with slope = [sx, sy]), or x, y and gaps for a table");
      map.centre = number(*centre, "exposure.gap_map.centre");
      // The slope may be left out. gap_map_at gives centre + slope_x * x + slope_y * y, so centre
      // = 20 with slope = [0.01, 0] is a gap of 21 at x = 100.
      if (const toml::node* slope = t.get("slope"))
        std::tie(map.slope_x, map.slope_y) = number_pair(*slope, "exposure.gap_map.slope");
      return map;
    }
    check_keys(t, "exposure.gap_map", {"x", "y", "gaps"});
    // The same steps for both axes, with a pointer to the vector to fill. x must be complete
    // before the rows are read, because the length of each row is compared with it. The ascending
    // order that the table needs is not tested here.
    for (const auto& [key, nodes] : {std::pair{"x", &map.x}, std::pair{"y", &map.y}}) {
      const std::string name = std::string("exposure.gap_map.") + key;
      const toml::node* axis = t.get(key);
      if (!axis) fail(node, "exposure.gap_map with gaps needs " + std::string(key) + " = [...], its nodes");
      const toml::array& list = array(*axis, name, "ascending coordinates");
      for (std::size_t n = 0; n < list.size(); ++n) nodes->push_back(number(list[n], name + "[" + std::to_string(n + 1) + "]"));
    }
    const toml::array& rows = array(*t.get("gaps"), "exposure.gap_map.gaps", "rows of gaps, one per y node");
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const std::string row_name = "exposure.gap_map.gaps#" + std::to_string(j + 1);
      const toml::array& row = array(*rows.get(j), row_name, "gaps, one per x node");
      // The rows are stored one after another without any marks between them, so a row too short
      // or too long would shift all the rows after it.
      if (row.size() != map.x.size())
        fail(*rows.get(j), row_name + " holds " + std::to_string(row.size()) + " gaps, not one per x node (" +
                               std::to_string(map.x.size()) + ")");
      // Appending row by row gives the layout that gap_map_at reads, gaps[j * nx + i]. With 3 x
      // nodes, the third gap of the second row (j = 1, i = 2) is at index 5.
      for (std::size_t i = 0; i < row.size(); ++i) map.gaps.push_back(number(row[i], row_name + "#" + std::to_string(i + 1)));
    }
    return map;
  }

  // exposure.gap_travel = { from = z1, to = z2, weight = "uniform" } or weight = "gaussian"
  // with sigma; the door judges the values.
  GapTravel read_gap_travel(const toml::node& node) const {
    const std::string name = "exposure.gap_travel";
    const toml::table& t = table(node, name);
    check_keys(t, name, {"from", "to", "weight", "sigma"});
    GapTravel travel;
    const toml::node* from = t.get("from");
    const toml::node* to = t.get("to");
    if (!from || !to) fail(node, name + " needs from and to: the gaps the travel goes between");
    travel.from = number(*from, name + ".from");
    travel.to = number(*to, name + ".to");
    const toml::node* weight = t.get("weight");
    // Only "gaussian" assigns anything. "uniform" and a missing weight both leave the value
    // GapTravel starts with, so that starting value must remain the uniform one.
    if (weight && choice(*weight, name + ".weight", {"uniform", "gaussian"}) == "gaussian")
      travel.weight = GapTravel::Weight::gaussian;
    const toml::node* sigma = t.get("sigma");
    // sigma and the gaussian weight go together: the weight without sigma is refused here, and
    // sigma without the weight just below. So sigma is never given and then left without effect.
    if (travel.weight == GapTravel::Weight::gaussian && !sigma)
      fail(node, name + ": a gaussian weight needs sigma, the Gaussian's standard deviation in gap");
    if (sigma && travel.weight != GapTravel::Weight::gaussian)
      fail(*sigma, name + ".sigma belongs to weight = \"gaussian\"; the uniform weight takes none");
    if (sigma) travel.sigma = number(*sigma, name + ".sigma");
    return travel;
  }

  // ---- [grid] ----------------------------------------------------------------------

  void read_grid(const toml::table& root, StudyDefinition& definition, bool from_sheet) const {
    const toml::node* node = root.get("grid");
    if (!node) {
      if (from_sheet) return;
      fail_at({1, 1}, "no grid: give [grid] x = { from = a, to = b, points = n } and y = { ... }");
    }
    const toml::table& grid = table(*node, "[grid]");
    check_keys(grid, "[grid]", {"x", "y"});
    // The axes are handled one by one, so over a sheet a file may replace x alone and keep the
    // sheet's y. Without a sheet both are required.
    for (int k = 0; k < 2; ++k) {
      const char* key = k == 0 ? "x" : "y";
      const toml::node* a = grid.get(key);
      if (!a) {
        if (from_sheet) continue;
        fail(grid, std::string("[grid] has no ") + key + " = { from = a, to = b, points = n }");
      }
      const Axis axis = read_axis(*a, std::string("grid.") + key);
      if (k == 0)
        definition.grid.x = axis;
      else
        definition.grid.y = axis;
    }
  }

  // Shared by the grid and by the swing curve's thickness. from and to are taken in the order
  // written, without comparing them.
  Axis read_axis(const toml::node& node, const std::string& name) const {
    const toml::table& t = table(node, name);
    check_keys(t, name, {"from", "to", "points"});
    Axis axis;
    axis.from = number(required(t, "from", name, "from = the first grid line"), name + ".from");
    axis.to = number(required(t, "to", name, "to = the last grid line"), name + ".to");
    const toml::node& points = required(t, "points", name, "points = 1 to 20001");
    // Only a TOML integer will do: points = 11.0 is a float and is refused, where number() would
    // have taken it.
    const auto* count = points.as_integer();
    if (!count) fail(points, name + ".points must be a whole number 1 to 20001, not " + type_words(points));
    // A count beyond what the definition holds is refused here, in the door's words.
    if (count->get() < 0 || count->get() > max_axis_points)
      fail(points, name + ".points " + std::to_string(count->get()) + " is outside 1 to " +
                       std::to_string(max_axis_points));
    // TOML integers have 64 bits. The range test above comes first so that this narrowing to int
    // cannot change the value.
    axis.points = static_cast<int>(count->get());
    return axis;
  }

  // ---- [resist] and [[measure]] ----------------------------------------------------

  void read_resist(const toml::table& root, StudyDefinition& definition) const {
    // A [resist] table replaces the definition's resist as a whole; fields the file leaves out are
    // not filled in from a sheet.
    if (const toml::node* node = root.get("resist")) definition.resist = read_resist_table(table(*node, "[resist]"));
    const toml::node* node = root.get("measure");
    if (!node) return;
    const toml::array* list = node->as_array();
    // Catches the likely slip of writing [measure], which makes a single table where [[measure]]
    // makes an array of tables.
    if (!list) fail(*node, "measure must be an array of tables: write each measurement under [[measure]], not " + type_words(*node));
    for (std::size_t n = 0; n < list->size(); ++n)
      definition.measurements.push_back(read_measurement((*list)[n], "measure#" + std::to_string(n + 1), definition));
  }

  Resist read_resist_table(const toml::table& t) const {
    check_keys(t, "[resist]", {"tone", "threshold", "doses", "dose_to_clear", "contour_tolerance"});
    Resist resist;
    if (const toml::node* tone = t.get("tone"))
      resist.tone = choice(*tone, "resist.tone", {"positive", "negative"}) == "negative" ? Tone::negative : Tone::positive;
    // The two ways to give the threshold exclude each other, and one of them is required. A
    // dose-to-clear is kept aside with its place, because the dose it is compared with is read
    // only later.
    if (const toml::node* e0 = t.get("dose_to_clear")) {
      // In mJ/cm²: the threshold once the nominal dose is known (read_absolute_dose).
      if (t.contains("threshold")) fail(*e0, "give resist.threshold (relative) or resist.dose_to_clear (mJ/cm²), not both");
      dose_to_clear_ = number_from(*e0, "resist.dose_to_clear", 0, true);
      dose_to_clear_at_ = e0->source().begin;
      // Holds the place until read_absolute_dose divides the dose-to-clear by the nominal dose. If
      // no nominal dose turns up, check_dose_to_clear refuses the study, so this 1 is not used as
      // a real threshold.
      resist.threshold = 1;
    } else {
      resist.threshold = number(required(t, "threshold", "[resist]", "threshold = the relative intensity that clears at dose 1, or dose_to_clear in mJ/cm²"),
                                "resist.threshold");
    }
    // Noted for read_absolute_dose, which refuses doses in [exposure] beside these. The resist's
    // own list cannot answer the question later, since it may hold doses the file never gave.
    resist_lists_doses_ = t.contains("doses");
    if (const toml::node* doses = t.get("doses")) {
      const toml::array& list = array(*doses, "resist.doses", "relative doses, more than 0");
      // Removes the doses that a Resist starts with, so that the file's list replaces them and is
      // not added to them.
      resist.doses.clear();
      for (std::size_t n = 0; n < list.size(); ++n)
        resist.doses.push_back(number(list[n], "resist.doses#" + std::to_string(n + 1)));
    }
    if (const toml::node* c = t.get("contour_tolerance")) resist.contour_tolerance = number(*c, "resist.contour_tolerance");
    return resist;
  }

  // One [[measure]]: what it measures and the keys that feature takes, where it is, and the
  // window it is held to. Only the keys and their types are read here; the door judges the
  // values and what each feature needs beside it.
  Measurement read_measurement(const toml::node& node, const std::string& name, const StudyDefinition& definition) const {
    const toml::table& t = table(node, name);
    check_keys(t, name, {"name", "cut", "feature", "nearest", "target", "tolerance", "region", "at", "end", "size",
                         "shape", "spacing", "reach"});
    Measurement m;
    m.name = text(required(t, "name", name, "name = \"...\" for the outputs"), name + ".name");
    if (const toml::node* f = t.get("feature")) {
      const std::string feature = choice(*f, name + ".feature", {"clear", "resist", "hole", "line-end", "edges"});
      // The last branch stands for "clear", the one word not compared. A word added to the choices
      // above without a branch here would silently be read as clear.
      m.feature = feature == "resist"     ? Feature::resist
                  : feature == "hole"     ? Feature::hole
                  : feature == "line-end" ? Feature::line_end
                  : feature == "edges"    ? Feature::edges
                                          : Feature::clear;
    }
    // Done before the values are read, so a misplaced key is reported as belonging to another
    // feature, whatever its value is.
    check_feature_keys(t, name, m.feature);
    read_measurement_place(t, name, definition, m);
    if (const toml::node* p = t.get("nearest")) m.nearest = number(*p, name + ".nearest");
    if (const toml::node* g = t.get("target")) m.target = number(*g, name + ".target");
    if (const toml::node* tol = t.get("tolerance")) m.tolerance = number(*tol, name + ".tolerance");
    return m;
  }

  // The keys that belong to other features are refused, so that a misplaced one is seen.
  void check_feature_keys(const toml::table& t, const std::string& name, Feature feature) const {
    // Clear and resist widths and line ends are measured along a cut; holes and edges are not.
    const bool on_cut = feature != Feature::hole && feature != Feature::edges;
    // Refuses the key if it is present and does not belong to the feature. An absent key passes,
    // since whether it is needed is another question. `features` names those it does belong to.
    const auto only_for = [&](const char* key, bool allowed, const char* features) {
      if (const toml::node* k = t.get(key); k && !allowed)
        fail(*k, name + "." + key + " belongs to " + features + ", not to feature = " + in_quotes(feature_text(feature)));
    };
    only_for("cut", on_cut, "cuts and line ends");
    only_for("nearest", feature == Feature::clear || feature == Feature::resist, "cuts");
    only_for("region", feature == Feature::hole || feature == Feature::line_end, "holes and line ends");
    only_for("at", feature == Feature::hole, "holes");
    only_for("size", feature == Feature::hole, "holes");
    only_for("end", feature == Feature::line_end, "line ends");
    for (const char* key : {"shape", "spacing", "reach"}) only_for(key, feature == Feature::edges, "edges");
  }

  // Where the measurement looks: its cut, or a hole's centre, a line end's drawn end, the
  // drawn shape whose edges it follows.
  void read_measurement_place(const toml::table& t, const std::string& name, const StudyDefinition& definition,
                              Measurement& m) const {
    // The cut is required for exactly those features that check_feature_keys lets have one.
    if (m.feature != Feature::hole && m.feature != Feature::edges)
      m.cut = read_cut(required(t, "cut", name, "cut = { y = 0, x = [from, to] } or { x = 0, y = [from, to] }"), name + ".cut");
    if (const toml::node* r = t.get("region"))
      m.region = choice(*r, name + ".region", {"clear", "resist"}) == "resist" ? Feature::resist : Feature::clear;
    if (const toml::node* at = t.get("at")) {
      const auto xy = number_pair(*at, name + ".at");
      m.at = Point{xy.first, xy.second};
    }
    if (const toml::node* z = t.get("size")) {
      const std::string size = choice(*z, name + ".size", {"equivalent", "x", "y"});
      m.size = size == "x" ? HoleSize::x : size == "y" ? HoleSize::y : HoleSize::equivalent;
    }
    if (const toml::node* e = t.get("end")) m.end = number(*e, name + ".end");
    if (const toml::node* k = t.get("shape")) {
      // The file counts shapes from 1; a number that is no shape's is refused as the door
      // words it before it becomes an index.
      const double given = number_from(*k, name + ".shape", 1, false);
      // Counts the shapes listed one by one in the definition. A layout's shapes are not among
      // them, so they cannot be chosen by number.
      const std::size_t listed = definition.mask.shapes.size();
      // Read as a double, so 3 and 3.0 both pass while 2.5 fails the floor test. Together with the
      // lower bound of 1 this ensures that the conversion to an index cannot go wrong.
      if (given != std::floor(given) || given > double(listed))
        fail(*k, name + ".shape " + shortest(given) + " is not one of the " + std::to_string(listed) +
                     " shapes listed in [mask] (rectangles, then polygons, in the file's order; 1 for the first)");
      // Shape 1 in the file is index 0 in the list.
      m.shape = static_cast<std::size_t>(given) - 1;
    }
    if (const toml::node* sp = t.get("spacing")) m.spacing = number(*sp, name + ".spacing");
    if (const toml::node* r = t.get("reach")) m.reach = number(*r, name + ".reach");
  }

  // ---- [stack], depths, [[section]], [swing] and doses in mJ/cm² ----------------------

  // What a stack needs (the exact model, depths within the resist, an index at every line)
  // and what needs a stack are judged by the door.
  void read_stack_and_dose(const toml::table& root, StudyDefinition& definition) const {
    const toml::node* exposure_node = root.get("exposure");
    // The type needs no second check: read_exposure runs earlier and refuses an [exposure] that is
    // not a table.
    const toml::table* exposure = exposure_node ? exposure_node->as_table() : nullptr;
    if (const toml::node* stack_node = root.get("stack"))
      definition.stack = read_stack(table(*stack_node, "[stack]"), definition);
    if (exposure) {
      if (const toml::node* depths = exposure->get("depths")) {
        const toml::array& list = array(*depths, "exposure.depths", "depths into the resist, 0 to its thickness");
        // An empty list would look the same in the definition as no depths at all, so it is
        // refused while the file still shows the difference.
        if (list.empty()) fail(*depths, "exposure.depths is empty; give at least one depth into the resist");
        for (std::size_t n = 0; n < list.size(); ++n)
          definition.depths.push_back(number(list[n], "exposure.depths#" + std::to_string(n + 1)));
      }
      if (const toml::node* depth = exposure->get("depth")) {
        // Called only for its check; the result is not needed, since "average" is the one word
        // allowed.
        choice(*depth, "exposure.depth", {"average"});
        definition.depth_average = true;
      }
      // Must come after read_resist, because the doses and the threshold are written into the
      // resist.
      read_absolute_dose(*exposure, definition);
    }
    if (const toml::node* node = root.get("section")) read_sections(*node, definition);
    if (const toml::node* node = root.get("swing")) {
      const toml::table& t = table(*node, "[swing]");
      check_keys(t, "[swing]", {"thickness"});
      const toml::node& thickness = required(t, "thickness", "[swing]", "thickness = { from = a, to = b, points = n }");
      // Goes through read_axis, so the thicknesses have the same keys and the same limit on points
      // as a grid axis.
      const Axis axis = read_axis(thickness, "swing.thickness");
      definition.swing = SwingCurve{axis.from, axis.to, axis.points};
    }
  }

  FilmStack read_stack(const toml::table& t, const StudyDefinition& definition) const {
    check_keys(t, "[stack]", {"layers", "substrate", "polarisation"});
    FilmStack stack;
    const toml::node& layers_node =
        required(t, "layers", "[stack]", "layers = [ { name = \"resist\", thickness = d, index = n, absorption = k } ]");
    const toml::array& layers = array(layers_node, "stack.layers", "tables { name, thickness, index, absorption }");
    bool named_resist = false;
    for (std::size_t n = 0; n < layers.size(); ++n) {
      const std::string name = "stack.layers#" + std::to_string(n + 1);
      const toml::table& layer = table(layers[n], name);
      check_keys(layer, name, {"name", "thickness", "index", "absorption"});
      StackLayer l;
      // A layer without a name is called after its place from the top of the list, "layer 1" for
      // the first.
      l.name = "layer " + std::to_string(n + 1);
      if (const toml::node* nm = layer.get("name")) l.name = text(*nm, name + ".name");
      l.thickness = number(required(layer, "thickness", name, "thickness = d, more than 0"), name + ".thickness");
      l.index = read_index(layer, name);
      // The first layer named "resist" is the one exposed; a second of that name is stored but
      // does not move the index. Without such a layer stack.resist keeps the value it starts with.
      if (l.name == "resist" && !named_resist) stack.resist = n, named_resist = true;
      stack.layers.push_back(std::move(l));
    }
    const toml::node& substrate = required(t, "substrate", "[stack]",
                                           "substrate = \"silicon\", \"glass\", \"chromium\" or { index = [n, k] }");
    // A string names a preset, which is asked for in the study's unit; anything else must be a
    // table with its own index. As with the spectrum, a preset's error is raised again at the key.
    if (const auto* preset = substrate.as_string()) {
      try {
        stack.substrate = index_preset(preset->get(), definition.unit);
      } catch (const StudyError& e) {
        fail(substrate, std::string("stack.substrate: ") + e.what());
      }
    } else {
      const toml::table& sub = table(substrate, "stack.substrate");
      check_keys(sub, "stack.substrate", {"index", "absorption"});
      stack.substrate = read_index(sub, "stack.substrate");
    }
    if (const toml::node* p = t.get("polarisation")) {
      const std::string value = choice(*p, "stack.polarisation", {"unpolarised", "te", "tm", "x", "y"});
      // The last branch stands for "unpolarised", so a word added to the choices needs its own
      // branch here.
      stack.polarisation = value == "te"   ? Polarisation::te
                           : value == "tm" ? Polarisation::tm
                           : value == "x"  ? Polarisation::x
                           : value == "y"  ? Polarisation::y
                                           : Polarisation::unpolarised;
    }
    return stack;
  }

  // index = n with absorption = k beside it, index = [n, k], or index = [ { wavelength = w,
  // index = n or [n, k], absorption = k }, ... ] per wavelength (increasing).
  RefractiveIndex read_index(const toml::table& t, const std::string& name) const {
    const std::string form = "index = n (with absorption = k), [n, k], or a table of lines [ { wavelength = w, index = n, "
                             "absorption = k } ]";
    const toml::node& index = required(t, "index", name, form);
    const toml::node* absorption = t.get("absorption");
    RefractiveIndex result;
    const toml::array* list = index.as_array();
    // The first entry decides the form. A table there means an index for each wavelength; any
    // other array is taken as the pair [n, k]. An empty array goes the second way and is refused
    // by number_pair, as it does not have two values.
    if (list && !list->empty() && (*list)[0].is_table()) {
      if (absorption) fail(*absorption, name + ".absorption goes inside each line of the index's table");
      for (std::size_t n = 0; n < list->size(); ++n) {
        const std::string line = name + ".index#" + std::to_string(n + 1);
        const toml::table& entry = table((*list)[n], line);
        check_keys(entry, line, {"wavelength", "index", "absorption"});
        IndexAt at;
        // Wavelength 0 is how a definition holds index = n (at every wavelength), so a line of
        // the table is refused it here, where the two are told apart.
        at.wavelength = number_from(required(entry, "wavelength", line, "wavelength = w, more than 0"), line + ".wavelength", 0, true);
        at.index = complex_index(entry, line);
        result.table.push_back(at);
      }
      return result;
    }
    // One entry with wavelength 0, the mark for an index that holds at every wavelength.
    result.table.push_back(IndexAt{0, complex_index(t, name)});
    return result;
  }

  // n + i k from index = n (absorption = k beside it, 0 if absent) or index = [n, k].
  complex complex_index(const toml::table& t, const std::string& name) const {
    const toml::node& index = *t.get("index");
    const toml::node* absorption = t.get("absorption");
    double n = 0, k = 0;
    // Both forms give the same number: index = 1.7 with absorption = 0.02 and index = [1.7, 0.02]
    // are each 1.7 + 0.02i. An absorption beside a pair would give k twice, so it is refused.
    if (index.as_array()) {
      if (absorption) fail(*absorption, "give " + name + ".index = [n, k] or index = n with absorption = k, not both");
      std::tie(n, k) = number_pair(index, name + ".index");
    } else {
      n = number(index, name + ".index");
      if (absorption) k = number(*absorption, name + ".absorption");
    }
    return {n, k};
  }

  void read_sections(const toml::node& node, StudyDefinition& definition) const {
    const toml::array* list = node.as_array();
    if (!list) fail(node, "section must be an array of tables: write each section under [[section]], not " + type_words(node));
    for (std::size_t n = 0; n < list->size(); ++n) {
      const std::string name = "section#" + std::to_string(n + 1);
      const toml::table& t = table((*list)[n], name);
      check_keys(t, name, {"name", "cut", "points", "depth_points"});
      Section section;
      section.name = text(required(t, "name", name, "name = \"...\" for the outputs"), name + ".name");
      section.cut = read_cut(required(t, "cut", name, "cut = { y = 0, x = [from, to] } or { x = 0, y = [from, to] }"), name + ".cut");
      // An optional whole number. Without the key the fallback is returned, which the calls below
      // take from the new Section itself, so the defaults live in that type and not here.
      const auto count = [&](const char* key, int fallback) {
        const toml::node* c = t.get(key);
        if (!c) return fallback;
        // The count is judged by the door; one past what an int holds cannot reach it.
        const auto* i = c->as_integer();
        if (!i || i->get() < std::numeric_limits<int>::min() || i->get() > std::numeric_limits<int>::max())
          fail(*c, name + "." + key + " must be a whole number 2 to 4001, not " + type_words(*c));
        return static_cast<int>(i->get());
      };
      section.points = count("points", section.points);
      section.depth_points = count("depth_points", section.depth_points);
      definition.sections.push_back(std::move(section));
    }
  }

  // irradiance (mW/cm²) and time (s) give the nominal dose irradiance × time in mJ/cm²;
  // doses lists absolute doses in mJ/cm² (relative to the nominal dose, or to their middle
  // when there is no irradiance); a dose-to-clear in [resist] is then the threshold.
  void read_absolute_dose(const toml::table& exposure, StudyDefinition& definition) const {
    const toml::node* irradiance = exposure.get("irradiance");
    const toml::node* time = exposure.get("time");
    const toml::node* doses = exposure.get("doses");
    // Either of the two without the other gives no dose, so each asks for its partner. With both
    // missing, nominal stays empty.
    if (irradiance && !time) fail(*irradiance, "exposure.irradiance (mW/cm²) needs exposure.time (s) beside it");
    if (time && !irradiance) fail(*time, "exposure.time (s) needs exposure.irradiance (mW/cm²) beside it");
    std::optional<double> nominal;
    if (irradiance) {
      definition.irradiance = number(*irradiance, "exposure.irradiance");
      definition.exposure_time = number(*time, "exposure.time");
      // mW/cm² times s is mJ/cm²: an irradiance of 10 for 12 s gives a nominal dose of 120.
      nominal = *definition.irradiance * *definition.exposure_time;
    }
    std::vector<double> absolute;
    if (doses) {
      const toml::array& list = array(*doses, "exposure.doses", "doses in mJ/cm², more than 0");
      if (list.empty()) fail(*doses, "exposure.doses is empty; give at least one dose in mJ/cm²");
      for (std::size_t n = 0; n < list.size(); ++n)
        absolute.push_back(number_from(list[n], "exposure.doses#" + std::to_string(n + 1), 0, true));
      // The resist may come from this file or from a sheet. Without one there is no list for the
      // doses to go into.
      if (!definition.resist) fail(*doses, "exposure.doses needs a [resist] table to expose");
      if (resist_lists_doses_)
        fail(*doses, "give doses in [resist] (relative) or in [exposure] (mJ/cm²), not both");
      if (!nominal) {
        std::vector<double> sorted = absolute;
        std::sort(sorted.begin(), sorted.end());
        // The middle of the sorted doses, and the lower of the two middle ones when their number
        // is even: for 40, 10, 30, 20 the index is (4 - 1) / 2 = 1, which is 20. A copy is sorted,
        // so the doses themselves keep the file's order.
        nominal = sorted[(sorted.size() - 1) / 2];
      }
      definition.resist->doses.clear();
      // Stored relative to the nominal dose: with a nominal dose of 120, a dose of 60 becomes 0.5.
      for (const double d : absolute) definition.resist->doses.push_back(d / *nominal);
    }
    // Without a resist the nominal dose is not stored, while the irradiance and the time remain in
    // the definition.
    if (definition.resist && nominal) {
      definition.resist->nominal_dose = nominal;
      // Replaces the 1 set by read_resist_table: a dose-to-clear of 90 against a nominal dose of
      // 120 gives a threshold of 0.75.
      if (dose_to_clear_) definition.resist->threshold = *dose_to_clear_ / *nominal;
    }
  }

  // A dose-to-clear is only a threshold against a dose in the same unit.
  void check_dose_to_clear(const StudyDefinition& definition) const {
    // The nominal dose is tested and not the keys, so that both ways of getting one count:
    // irradiance with time, or a list of doses.
    if (dose_to_clear_ && !(definition.resist && definition.resist->nominal_dose))
      fail_at(dose_to_clear_at_, "resist.dose_to_clear is in mJ/cm² and needs the exposure's dose: give [exposure] "
                                 "irradiance (mW/cm²) and time (s), or doses in mJ/cm²");
  }

  // In mJ/cm², and set only if [resist] gives dose_to_clear. These three are mutable because the
  // const read_ methods use them to pass on what has no place in the definition.
  mutable std::optional<double> dose_to_clear_;
  // Where dose_to_clear was written, for a fault found after the resist has been read. It has a
  // meaning only while dose_to_clear_ is set.
  mutable toml::source_position dose_to_clear_at_{};
  mutable bool resist_lists_doses_ = false;

  // The file's words for the features, the reverse of the choice in read_measurement. The two must
  // agree, or a message would name a feature that the file cannot use.
  static const char* feature_text(Feature feature) {
    switch (feature) {
      case Feature::clear: return "clear";
      case Feature::resist: return "resist";
      case Feature::hole: return "hole";
      case Feature::line_end: return "line-end";
      case Feature::edges: return "edges";
    }
    // Reached only by a value that is none of the enumerators; it gives the function a result on
    // every path.
    return "";
  }

  // { y = at, x = [from, to] } (horizontal) or { x = at, y = [from, to] } (vertical).
  Cut read_cut(const toml::node& node, const std::string& name) const {
    const toml::table& t = table(node, name);
    check_keys(t, name, {"x", "y"});
    const std::string form = "a cut is { y = at, x = [from, to] } or { x = at, y = [from, to] }";
    const toml::node& x = required(t, "x", name, form);
    const toml::node& y = required(t, "y", name, form);
    // Exactly one of the two must be an array. Two pairs or two numbers make the sides equal, and
    // then there would be no telling which way the cut runs.
    if (x.is_array() == y.is_array())
      fail(node, name + ": " + form + ": one of x and y a number, the other a pair");
    Cut cut;
    // The axis given as a pair is the one the cut runs along: { y = 0, x = [-5, 5] } is
    // horizontal, at y = 0, from -5 to 5. from and to keep the order of the file.
    cut.horizontal = x.as_array() != nullptr;
    const toml::node& along = cut.horizontal ? x : y;
    const toml::node& at = cut.horizontal ? y : x;
    cut.at = number(at, name + (cut.horizontal ? ".y" : ".x"));
    std::tie(cut.from, cut.to) = number_pair(along, name + (cut.horizontal ? ".x" : ".y"));
    return cut;
  }
};

}  // namespace

// Makes a new reader for each call, so that nothing remembered from one file reaches the next. A
// study that cannot be read or is refused leaves as a StudyError, and no partly filled definition
// is returned.
StudyDefinition read_study_file(const std::string& path) { return StudyFileReader(path).read(); }

}  // namespace proxsim
