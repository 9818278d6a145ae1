// Prints the constants of src/fresnel/fresnel_full_precision.cpp from the quadruple-precision
// evaluation in quad_fresnel.h: the coefficients of its polynomials, each the double
// nearest its exact value, and the node values C(k/8), S(k/8) as pairs of doubles
// whose sum is good to about 1e-32.
//
//   build-dir/fresnel_full_precision_constants > constants.txt
#include <cstdio>

#include "quad_fresnel.h"

#if PROXSIM_HAVE_QUAD

namespace {

void print_row(const char* name, const quad* v, int n) {
  std::printf("%s = {\n", name);
  for (int i = 0; i < n; ++i) std::printf("    %.17g,\n", static_cast<double>(v[i]));
  std::printf("};\n");
}

}  // namespace

int main() {
  const quad pi = quad_fresnel::pi();
  const quad half_pi = pi / 2;

  // C = x sum c_n (x^4)^n, S = x^3 sum s_n (x^4)^n.
  quad c[9], s[9];
  quad power = 1;  // (pi/2)^m / m!
  for (int m = 0; m < 18; ++m) {
    const int n = m / 2;
    const quad sign = (n % 2) ? -1 : 1;
    if (m % 2 == 0)
      c[n] = sign * power / (2 * m + 1);
    else
      s[n] = sign * power / (2 * m + 1);
    power = power * half_pi / (m + 1);
  }
  print_row("small_c", c, 9);
  print_row("small_s", s, 9);
  std::printf("small_s0_lo = %.17g;\n", static_cast<double>(s[0] - static_cast<double>(s[0])));

  // sin(pi t) = t sum sin_k (t^2)^k, cos(pi t) = sum cos_k (t^2)^k.
  quad sin_k[10], cos_k[11];
  quad term = 1;  // pi^m / m!
  for (int m = 0; m <= 21; ++m) {
    const quad sign = ((m / 2) % 2) ? -1 : 1;
    if (m % 2 == 0 && m / 2 < 11) cos_k[m / 2] = sign * term;
    if (m % 2 == 1 && m / 2 < 10) sin_k[m / 2] = sign * term;
    term = term * pi / (m + 1);
  }
  print_row("sin_pi", sin_k, 10);
  print_row("cos_pi", cos_k, 11);

  // The asymptotic series of the auxiliary functions in u = (pi x^2)^-2:
  // f = (1 / (pi x)) sum (-1)^n (4n-1)!! u^n, g = (1 / (pi^2 x^3)) sum (-1)^n (4n+1)!! u^n.
  quad f[12], g[12];
  quad double_factorial = 1;  // (4n-1)!!
  for (int n = 0; n < 12; ++n) {
    const quad sign = (n % 2) ? -1 : 1;
    f[n] = sign * double_factorial;
    g[n] = sign * double_factorial * (4 * n + 1);
    double_factorial = double_factorial * (4 * n + 1) * (4 * n + 3);
  }
  print_row("asymptotic_f", f, 12);
  print_row("asymptotic_g", g, 12);

  std::printf("nodes = {\n");
  for (int k = 5; k <= 48; ++k) {
    quad cq, sq;
    quad_fresnel::fresnel(k / 8.0, &cq, &sq);
    const double ch = static_cast<double>(cq);
    const double sh = static_cast<double>(sq);
    std::printf("    {%.17g, %.17g, %.17g, %.17g},  // %g\n", ch, static_cast<double>(cq - ch), sh,
                static_cast<double>(sq - sh), k / 8.0);
  }
  std::printf("};\n");
  return 0;
}

#else

int main() {
  std::fprintf(stderr, "fresnel_full_precision_constants needs a compiler with __float128\n");
  return 1;
}

#endif
