// Numbers the study code shares. The sheet path keeps its own π, 3.14159265358979, which
// its maps are made with.
#pragma once

namespace proxsim {

inline constexpr double pi = 3.14159265358979323846;

}  // namespace proxsim
