// Prints how the sampled sources converge to the continuous ones: for each named shape
// and lattice steps n, the largest difference of a knife edge's image from the continuous
// source's, as docs/sources.md shows it. Usage: source_convergence [wavelength gap reach]
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "proxsim/study.hpp"
#include "source/source_sampling.h"

int main(int argc, char** argv) {
  const double wavelength = argc > 3 ? std::atof(argv[1]) : 0.365;
  const double gap = argc > 3 ? std::atof(argv[2]) : 30;
  const double reach = argc > 3 ? std::atof(argv[3]) : 40;
  proxsim::Source disc, annulus, quadrupole, gaussian;
  disc.shape = proxsim::SourceShape::disc;
  disc.half_angle = 0.03;
  annulus.shape = proxsim::SourceShape::annulus;
  annulus.inner = 0.02;
  annulus.outer = 0.03;
  quadrupole.shape = proxsim::SourceShape::quadrupole;
  quadrupole.radius = 0.008;
  quadrupole.centre = 0.025;
  gaussian.shape = proxsim::SourceShape::gaussian;
  gaussian.sigma = 0.01;
  struct Named {
    const char* name;
    proxsim::Source source;
  };
  std::printf("| shape | n = 3 | 4 | 6 | 8 | 12 | 16 | 24 | 32 | points at 1e-3 |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Named& named : {Named{"disc 0.03", disc}, Named{"annulus 0.02-0.03", annulus},
                             Named{"quadrupole r 0.008 at 0.025", quadrupole}, Named{"gaussian sigma 0.01", gaussian}}) {
    std::printf("| %s |", named.name);
    for (int steps : {3, 4, 6, 8, 12, 16, 24, 32}) {
      proxsim::study::SamplingContext context;
      context.wavelengths = {wavelength};
      context.gaps = {gap};
      context.reach = reach;
      std::printf(" %.1e |", proxsim::study::sample_source_with_steps(named.source, context, steps).estimated_error);
    }
    proxsim::study::SamplingContext context;
    context.wavelengths = {wavelength};
    context.gaps = {gap};
    context.reach = reach;
    const proxsim::study::SampledSource chosen = proxsim::study::sample_source(named.source, context);
    std::printf(" %zu (n = %d) |\n", chosen.directions.size(), chosen.lattice_steps);
  }
  return 0;
}
