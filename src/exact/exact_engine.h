// The exact scalar model: the field behind a thin mask as its angular spectrum, every plane
// wave carried across the gap by the exact propagator exp(i kz z), kz = √(k0² − |k|²)
// (imaginary and decaying for the evanescent waves), and every direction of the source an
// exact tilted plane wave.
//
// Two engines share the spectra of the shapes (shape_transforms.h) and the medium below the gap
// (transfer.h):
//  - a finite mask is cut to what reaches each tile of the map (the margin, derived from
//    how fast an edge's wave falls off in the exact model), made periodic with a period
//    that keeps its copies beyond that reach, and its spectrum sampled on the period's
//    lattice of wavevectors, folded onto the map's own grid and transformed (FFTW): the map
//    points get the periodic field's values exactly, with no interpolation;
//  - a periodic mask (period or lattice in the study) is its discrete diffraction orders;
//    the intensity averaged over the source is itself a Fourier series whose coefficients
//    are the orders' autocorrelation, summed over the map as a separable product. Its cost
//    does not depend on the number of repetitions.
// Both propagate exactly, or paraxially (exp(−i z |k|² / 2k0)) for a periodic mask under the
// Fresnel model, where a direction then shifts the pattern as in the Fresnel engine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "proxsim/study.hpp"
#include "study/source_sampling.h"
#include "transfer.h"

namespace proxsim::exact {

enum class Propagation { exact, paraxial };

struct EngineInputs {
  const StudyDefinition* definition = nullptr;
  std::vector<Shape> shapes;  // in painting order: the layout's, then the mask's own
  std::vector<RoundEnd> round_ends;  // of the layout's round-ended paths
  std::vector<study::Direction> directions;
  std::vector<double> line_weights;  // normalised
  std::vector<double> x, y;          // the map's grid
  Propagation propagation = Propagation::exact;
  std::size_t memory_limit = 0;  // bytes
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Bytes a run with this many threads needs at most.
  virtual std::size_t working_memory(int threads) const = 0;
  // What the plan decided: margin, period or tiles, transform sizes.
  virtual std::string summary() const = 0;
  // Every map for each gap and each observation plane (planes empty: one plane in air):
  // result.intensity of shape (gaps, planes, ny, nx), x fastest.
  virtual void run(const RunOptions& options, const std::vector<Medium>& planes, StudyResult& result) const = 0;
  // The intensity at arbitrary points for one gap, in air, as the map has it.
  virtual void intensity_at(std::size_t gap_index, const double* x, const double* y, std::size_t count,
                            double* intensity) const = 0;
  // For holding the source's sampling to this model: the intensity at every (x[i], y[j])
  // under other directions (weights summing to 1), for one line and gap, in air, and the
  // work of one point and direction in complex multiply-adds.
  virtual void check_intensities(const std::vector<study::Direction>& directions, std::size_t line,
                                 std::size_t gap_index, const std::vector<double>& x, const std::vector<double>& y,
                                 double* intensity) const = 0;
  virtual double check_work_per_point() const = 0;
  // The same below a medium (a film stack's plane): each channel's field summed from the
  // plane waves with its factor h, the intensity Σ weight |U|². `medium` must outlive the
  // engine's use of it (a periodic mask keeps its coefficients per medium). Empty: in air.
  virtual void intensity_at(std::size_t gap_index, const Medium& medium, const double* x, const double* y,
                            std::size_t count, double* intensity) const = 0;
};

// Throws StudyError(input) for shapes the model cannot take (overlapping free-form shapes
// under stacking "paint"), StudyError(memory) above the limit.
std::unique_ptr<Engine> prepare_finite(EngineInputs inputs);
std::unique_ptr<Engine> prepare_periodic(EngineInputs inputs);

// The margin of the exact model: the distance D beyond which a straight edge's wave, of
// amplitude (z / D) √(λ / D) / (2π) |Δt|, changes no intensity by more than tolerance,
// plus the largest shift gap × tan θ of the source's directions. In the study's unit.
double exact_margin(double gap, double wavelength, double transmission_step, double tolerance, double tilt);

// The tilt of a direction as the transverse wavevector of its plane wave, radians per unit:
// −k0 sin|θ| θ/|θ|, so that across the gap it moves the pattern toward smaller
// coordinates, as the Fresnel model's shift gap × θ does for small angles.
void tilt_wavevector(const study::Direction& d, double k0, double& kx, double& ky);

}  // namespace proxsim::exact
