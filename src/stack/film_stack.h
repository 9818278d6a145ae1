// Plane waves in a film stack: the thin-film optics below the gap.
//
// Air (index 1) is above, then the films top to bottom, then a semi-infinite substrate.
// z runs down; fields go as exp(i (kx x + ky y + kz z − ωt)), so an index n + i k with k > 0
// absorbs, and every kz = sqrt(n² k0² − kρ²) is taken with Im kz ≥ 0 (decaying downward,
// evanescent waves too). The transverse wavevector (kx, ky), kρ = |(kx, ky)|, is conserved
// across the planar interfaces.
//
// Both polarisations are solved for the tangential electric field E_t = E⁺ + E⁻ of the
// plane wave, which is continuous, with the tangential magnetic field Y (E⁺ − E⁻)
// continuous too: the admittance Y is kz for TE and n² / kz for TM (written as the pair
// N / D so that no kz is ever divided by). The reflection of the part below each film is
// gathered from the substrate up (Γ = ρ exp(2 i kz d), |exp(2 i kz d)| ≤ 1), and the
// amplitudes carried down from air; no growing exponential is ever formed, so thick
// films and deeply evanescent waves stay finite.
//
// Every field is relative to the tangential electric field of the incident wave in air
// just above the stack: the scalar of the exact model is that tangential field (the mask
// fixes it), so a TE wave's E and a TM wave's E_t are its own amplitude, and a TM wave's
// normal field E_z comes on top.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "waves/transfer.h"
#include "proxsim/study.hpp"

namespace proxsim::stack {

using complex = std::complex<double>;

// One film at one wavelength.
struct Film {
  double thickness = 0;
  complex index{1, 0};
};

// The stack at one vacuum wavelength: what the wave optics needs.
struct StackOptics {
  double wavelength = 0;
  std::vector<Film> films;  // top to bottom
  complex substrate{1, 0};
  std::size_t resist = 0;   // index into films
};

// The index of `index` at `wavelength`: the one entry, or linear interpolation of n and k
// between the neighbours. False outside the table's range (nothing written).
bool index_at(const RefractiveIndex& index, double wavelength, complex& value);

// The stack at one wavelength. Throws StudyError(input) naming the layer whose index does
// not cover the wavelength (`origin` names the study for the message).
StackOptics stack_optics(const FilmStack& stack, double wavelength, const std::string& origin);

// The fields of one plane wave at a depth in one film, relative to the incident tangential
// field in air just above the stack: te the TE wave's E; tm_tangential and tm_normal the TM
// wave's E along (kx, ky) / kρ and along z.
struct PlaneWaveField {
  complex te, tm_tangential, tm_normal;
};

// The fields of the plane wave of transverse wavenumber k_rho (radians per unit; any value
// 0 or more, beyond the vacuum wavenumber too) at `depth` below the top of film `film`
// (0 to its thickness).
PlaneWaveField plane_wave_field(const StackOptics& optics, double k_rho, std::size_t film, double depth);

// What becomes of a propagating plane wave's power: reflected into air, transmitted into
// the substrate, and absorbed in each film, as fractions of the incident power flux. From
// the field amplitudes and the flux at each interface; R + T + Σ absorbed = 1.
struct PowerBalance {
  double reflected = 0, transmitted = 0;
  std::vector<double> absorbed;  // per film
};

enum class WaveKind { te, tm };

// For a plane wave of k_rho less than the vacuum wavenumber (propagating in air).
PowerBalance power_balance(const StackOptics& optics, double k_rho, WaveKind kind);

// The medium of the exact model at `depth` into the resist for a stack and polarisation:
// the channels each plane wave's fields feed (docs/film-stack.md). The indices are taken
// at every wavelength of `lines` once here; other wavelengths are resolved when asked.
// Throws StudyError(input) when an index does not cover a line, or the depth is outside
// the resist.
// tabulated: the propagating plane waves' fields come from a table per line over
// u = kz/k0, interpolated (cubic) and held at every midpoint to 1e-10 of the largest field
// against the direct solution; evanescent waves are solved directly. False solves every
// plane wave directly (the straightforward twin, some hundred times slower).
waves::Medium stack_medium(const FilmStack& stack, const std::vector<SpectralLine>& lines, double depth,
                           const std::string& origin, bool tabulated = true);

// The intensity in the resist at `depth` of a clear field of plane waves, one per source
// direction, with the spectrum's lines: Σ weights × the channels' Σ |h|², normalised by the
// weights; the clear-field map of the stack without running the engine.
double clear_field_intensity(const FilmStack& stack, const std::vector<SpectralLine>& lines,
                             const std::vector<SourcePoint>& directions, double depth, const std::string& origin);

// One point of the swing curve.
struct SwingPoint {
  double thickness = 0;
  double mean_intensity = 0;  // the clear field's intensity averaged through the resist
  double absorbed = 0;        // the fraction of the incident power the resist absorbs
  double reflected = 0;       // the fraction reflected into air
};

// The swing curve: the resist's thickness from `curve.from` to `curve.to`, the clear field
// of the source's directions and the spectrum's lines averaged (TE and TM as the stack's
// polarisation weighs them). `progress` (RunOptions::progress) is told each thickness done of
// all; its false stops the curve with StudyError(stopped).
std::vector<SwingPoint> swing_curve(const FilmStack& stack, const std::vector<SpectralLine>& lines,
                                    const std::vector<SourcePoint>& directions, const SwingCurve& curve,
                                    const std::string& origin,
                                    const std::function<bool(std::size_t, std::size_t)>& progress = {});

// Gauss–Legendre nodes and weights on [0, thickness] for averaging the intensity through a
// resist of that thickness at the spectrum's shortest wavelength: enough nodes to integrate
// its standing wave (period λ / 2n) exactly to double precision.
void depth_average_nodes(const FilmStack& stack, const std::vector<SpectralLine>& lines,
                         std::vector<double>& depths, std::vector<double>& weights, const std::string& origin);

}  // namespace proxsim::stack

namespace proxsim::stack {

// The study's swing curve: swing_curve over its stack, spectrum and sampled source.
SwingResult study_swing(const StudyDefinition& definition, const std::vector<SourcePoint>& directions,
                        const std::function<bool(std::size_t, std::size_t)>& progress = {});

}  // namespace proxsim::stack
