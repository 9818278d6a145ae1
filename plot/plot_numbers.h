// Numbers as text for pictures and CSV files, with '.' whatever the process locale.
#pragma once

#include <string>

#include "platform/text.h"

namespace proxsim_plot {

// The shortest text that reads back as the same double ("0.5", "-12", "1e-07").
using proxsim::shortest;

// Fixed-point text with the given number of decimals ("0.50" for 0.5 and 2).
std::string fixed_number(double value, int decimals);

}  // namespace proxsim_plot
