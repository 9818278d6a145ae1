// The one door every study definition passes, whichever way it came in: a study file, the
// Python module, the C handles or a program. It judges the values and how they fit together
// (ranges, counts, what a feature needs beside it) once, in the study file's own terms, so
// that the same mistake gets the same words everywhere. What only a reader can know (the
// syntax, unknown keys, types, the line and column of a value) stays with the reader, which
// places the door's words at the key the door names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "proxsim/study.hpp"

namespace proxsim::study {

// What is wrong with a definition: the key as a study file spells its path ("grid.x.points",
// "exposure.gaps#2", "measure#1.at", arrays counted from 1), and the whole sentence, which
// begins with that key's name and says what is allowed.
struct DefinitionFault {
  std::string key;
  std::string words;
};

// What is judged: the whole definition (a plan's), or only what measuring what prints needs
// (the spectrum, the gaps, the resist and the measurements), for the resist's functions
// that take the intensity from elsewhere than a planned grid.
enum class DefinitionPart { whole, what_prints };

// The first fault of the definition, in the order of the study file's sections; empty when
// the engine can take it.
std::optional<DefinitionFault> find_definition_fault(const StudyDefinition& definition,
                                                     DefinitionPart part = DefinitionPart::whole);

// Throws StudyError(input) "ORIGIN: WORDS" for the first fault: ORIGIN is the study file or
// sheet, or "study" for a definition built in code (by Python or the C handles).
void validate_definition(const StudyDefinition& definition, DefinitionPart part = DefinitionPart::whole);

// The words for a unit that is not one of "nm", "um" and "mm"; empty for one that is. The
// reader needs the unit before it reads on (a preset's wavelengths are given in it).
std::optional<std::string> unit_fault(const std::string& unit);

// The most films a stack holds: the wave optics keeps its per-film values in arrays of this
// size, and no real stack of resist, anti-reflective coats and substrate films comes near it.
constexpr std::size_t max_stack_films = 64;

// Whether an index holds at a vacuum wavelength: one line of no wavelength (index = n) at
// every one, one line given at a wavelength there alone (to 1e-9 of it, as a material's
// index changes with the wavelength), a table of lines from its first to its last.
bool index_covers(const RefractiveIndex& index, double wavelength);

}  // namespace proxsim::study
