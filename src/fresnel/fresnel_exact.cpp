#include "fresnel/fresnel_exact.h"

#include <cmath>

// C(x) + i S(x) = E(x), the integral of exp(i pi t^2 / 2) from 0 to x, evaluated for
// x >= 0 in three ranges and extended to x < 0 by oddness:
//
//   x < 9/16        the power series, C = x sum c_n x^(4n), S = x^3 sum s_n x^(4n);
//                   its terms fall by a factor above 40 each, so it is accurate to
//                   an ulp or two, relative, down to the subnormals.
//   9/16 <= x < 6   a Taylor expansion about the nearest node x0 = k/8:
//                   E(x0 + h) = E(x0) + exp(i pi x0^2 / 2) J(h), where
//                   J(h) = integral from 0 to h of exp(i pi (x0 t + t^2 / 2)) dt.
//                   E(x0) is stored as a sum of two doubles; |h| <= 1/16, and the
//                   series of J converges like (pi x0 h)^n / n!: its 21st term is
//                   below 1e-18 of J at every node (18 terms would do).
//   6 <= x < 2^54   the auxiliary functions: C = 1/2 + f sin(pi x^2/2) - g cos(pi x^2/2)
//                   and S = 1/2 - f cos(pi x^2/2) - g sin(pi x^2/2), with f and g from
//                   their asymptotic series, whose truncation error there is below
//                   1e-18 of f. The phase pi x^2 / 2 is reduced exactly: x^2 is split
//                   into two doubles and each half is taken modulo 2 with fmod.
//   x >= 2^54       f < 2e-17, so C and S round to 1/2.
//
// Everything is plain double arithmetic (+ - * /, fabs, fmod), with no call to the
// library's sin or cos, so every platform gives the same bits. The constants come from
// the quadruple-precision evaluation in tests/fresnel (fresnel_exact_constants prints
// them); against it the results are within 1.4 ulp (3e-16 relative) everywhere, and
// within an ulp outside [9/16, 0.6].

namespace {

constexpr double pi = 3.141592653589793;  // the double nearest pi

// C = x sum small_c[n] w^n and S = x^3 sum small_s[n] w^n with w = x^4:
// small_c[n] = (-1)^n (pi/2)^(2n) / ((2n)! (4n+1)),
// small_s[n] = (-1)^n (pi/2)^(2n+1) / ((2n+1)! (4n+3)).
constexpr double small_c[] = {
    1,
    -0.24674011002723398,
    0.028185500877894225,
    -0.0016048831356425355,
    5.4074133814083916e-05,
    -1.2000972558600288e-06,
    1.8843499115272686e-08,
    -2.2022769254454663e-10,
    1.9896857924180219e-12,
};
constexpr double small_s[] = {
    0.52359877559829893,
    -0.092280585358035183,
    0.0072447842041970037,
    -0.00031211694235457922,
    8.4442728835452544e-06,
    -1.5647144500922109e-07,
    2.1082121933214546e-09,
    -2.1574306805843444e-11,
    1.7334102088874846e-13,
};
constexpr int small_terms = 9;
constexpr double small_s0_lo = -5.360408832255455e-17;  // pi/6 - small_s[0]
constexpr double small_limit = 0.5625;  // 9/16: the first node's interval starts here

// sin(pi t) = t sum sin_pi[k] t^(2k) and cos(pi t) = sum cos_pi[k] t^(2k), the Taylor
// series in t, truncated where |t| <= 1/4 leaves less than 1e-19.
constexpr double sin_pi[] = {
    3.1415926535897931,
    -5.1677127800499703,
    2.5501640398773455,
    -0.59926452932079211,
    0.082145886611128233,
    -0.0073704309457143504,
    0.00046630280576761255,
    -2.1915353447830217e-05,
    7.9520540014755126e-07,
    -2.2948428997269873e-08,
};
constexpr double cos_pi[] = {
    1,
    -4.934802200544679,
    4.0587121264167685,
    -1.3352627688545895,
    0.23533063035889321,
    -0.025806891390014061,
    0.0019295743094039231,
    -0.0001046381049248457,
    4.3030695870329473e-06,
    -1.3878952462213771e-07,
    3.6047307974625011e-09,
};

// The asymptotic series f = (1/(pi x)) sum asymptotic_f[n] u^n and
// g = (1/(pi^2 x^3)) sum asymptotic_g[n] u^n, u = (pi x^2)^-2, with the coefficients
// (-1)^n (4n-1)!! and (-1)^n (4n+1)!!.
constexpr double asymptotic_f[] = {
    1,
    -3,
    105,
    -10395,
    2027025,
    -654729075,
    316234143225,
    -213458046676875,
    1.9189878396251062e+17,
    -2.2164309547669976e+20,
    3.1983098677287775e+23,
    -5.6386202968058351e+26,
};
constexpr double asymptotic_g[] = {
    1,
    -15,
    945,
    -135135,
    34459425,
    -13749310575,
    7905853580625,
    -6190283353629375,
    6.3326598707628503e+18,
    -8.2007945326378919e+21,
    1.3113070457687988e+25,
    -2.5373791335626256e+28,
};
constexpr double asymptotic_limit = 6.0;
constexpr double rounds_to_half = 18014398509481984.0;  // 2^54

// E(k/8) for the nodes k = node_first..node_last: C_hi, C_lo, S_hi, S_lo, with
// C(k/8) = C_hi + C_lo to about 1e-32.
constexpr int node_first = 5;
constexpr int node_last = 48;
constexpr double nodes[node_last - node_first + 1][4] = {
    {0.60187563714613757, 2.2841257826226312e-17, 0.12443492485654742, 5.6362424144129199e-18},  // 0.625
    {0.69352599078713595, -5.1115029612749741e-17, 0.20887711123338357, 3.5538285643280834e-18},  // 0.75
    {0.75664165311290255, 4.4110079721769373e-18, 0.31615829626329345, -2.7183801586814898e-17},  // 0.875
    {0.77989340037682287, -3.5631246406336605e-17, 0.43825914739035476, 1.9922931286282893e-18},  // 1
    {0.75469018670844956, -1.5649484715947301e-17, 0.55976789761486589, 2.1951199865014822e-17},  // 1.125
    {0.68009074107545509, -1.5837108309625805e-18, 0.65865551163667913, 5.4067640394475583e-18},  // 1.25
    {0.56791117203536701, 1.2349625948165785e-17, 0.71059621602881395, 4.0290816622159305e-17},  // 1.375
    {0.44526117603982152, 1.9349261985513395e-17, 0.69750496008209306, -4.8676636089246521e-17},  // 1.5
    {0.35078348478088722, -1.3001747576193514e-17, 0.61867096866799265, -2.8866088652852596e-17},  // 1.625
    {0.32193504614953788, -2.4974970365298239e-17, 0.49938467459067454, 1.3880447765362263e-17},  // 1.75
    {0.37515778106849235, -8.4934165302632144e-18, 0.38918631330154313, 8.5738864751277934e-18},  // 1.875
    {0.48825340607534073, 1.9940137227906377e-17, 0.34341567836369824, 2.0122457388897935e-18},  // 2
    {0.60022498790342549, 4.5928017099961548e-17, 0.39086673569606112, -1.7710994963257785e-17},  // 2.125
    {0.64012420994655461, 2.8485132003727349e-17, 0.50530222682369375, -4.1757471633584107e-17},  // 2.25
    {0.57720765528529172, 2.0592046893710915e-17, 0.60836410058071777, -4.5897806617688978e-17},  // 2.375
    {0.45741300964177706, -1.2211179004449657e-17, 0.61918175581959289, 4.2227792970728464e-17},  // 2.5
    {0.38217124064129376, -1.8977088496228038e-17, 0.52596791400871612, 4.3633882767651769e-17},  // 2.625
    {0.42326379628366279, -2.1936993463546644e-17, 0.41399090147578199, 2.5215559280945696e-17},  // 2.75
    {0.5408584083152439, -1.3840833581413218e-17, 0.3975191859203695, 5.5314871958686496e-18},  // 2.875
    {0.60572078929768558, 4.9467990265110639e-17, 0.49631299896737502, 1.7453535220416535e-17},  // 3
    {0.53959688412174212, 4.8451855413978921e-17, 0.59356427046848459, 3.8782646432848075e-17},  // 3.125
    {0.42633865559802075, 1.5779899797944437e-17, 0.56422119956714134, -4.4755012338498211e-17},  // 3.25
    {0.4215657056080736, 1.7934329983230789e-17, 0.4479478957958693, 1.0742284785483533e-17},  // 3.375
    {0.53257243502800089, -4.4748683288253103e-17, 0.41524801197243755, -2.3459009113408078e-17},  // 3.5
    {0.58599023167070097, -3.3900758742972555e-17, 0.51714827023216292, -9.5433781851030494e-18},  // 3.625
    {0.49359046264602496, -2.8699322349305447e-18, 0.58453320215047266, 4.0881116331280993e-17},  // 3.75
    {0.41794683830103868, -2.3860791665444521e-17, 0.49971615052903523, -2.6599533953441734e-17},  // 3.875
    {0.49842603303817762, -2.7532718868990333e-18, 0.42051575424692844, -1.7072295789492924e-17},  // 4
    {0.57709800784716847, -3.2038178840217326e-17, 0.5004560967255669, -4.8921521398020016e-18},  // 4.125
    {0.49397314947167315, -1.2180382475829356e-17, 0.57459586571658672, -5.75303081097503e-18},  // 4.25
    {0.42880560669348872, -1.6922037049318445e-17, 0.48524778385704465, -2.512976886358071e-17},  // 4.375
    {0.5260259150535388, -5.3715723611397638e-17, 0.4342729750487036, -1.2758033050885854e-17},  // 4.5
    {0.55681994702498039, 8.6306860340773603e-18, 0.53876856898600101, -4.3967545824293025e-17},  // 4.625
    {0.44882726502533665, -2.4191025690074105e-17, 0.54321579288204824, 5.3641581710341217e-17},  // 4.75
    {0.47569969928562683, -2.1276598702580711e-17, 0.43942734050197235, -6.898205790799661e-18},  // 4.875
    {0.56363118870401219, 4.4028107919703084e-17, 0.49919138191711687, 1.4727363780469325e-17},  // 5
    {0.47552841921797179, 2.1014921445660754e-17, 0.55706034469137566, -5.766214689839363e-18},  // 5.125
    {0.46101157744078025, -2.2896403742126426e-17, 0.45359401210824601, -2.1832248688364187e-17},  // 5.25
    {0.55821607261513584, -3.9797926693538959e-17, 0.48923752392483011, 1.9923883452970609e-17},  // 5.375
    {0.47842141492531448, -2.7484259291591538e-17, 0.55368406277902171, -3.9895177164921369e-17},  // 5.5
    {0.46925424736700994, 2.4322077273027112e-17, 0.45250964164074103, 5.530061796652362e-18},  // 5.625
    {0.5551285733184721, 3.5193868993915007e-17, 0.50489488948115668, -6.1663351725779747e-18},  // 5.75
    {0.46111408153917871, 1.6970443367237082e-17, 0.53771150253493405, -3.9646814731279208e-18},  // 5.875
    {0.49953146785550112, -1.0008413464282482e-18, 0.44696076123693029, -1.5292804450620421e-17},  // 6
};

// Terms of the Taylor series of J(h) about a node, and 1/n for its recurrence.
constexpr int taylor_terms = 20;
constexpr double reciprocal[] = {
    0.0,      1.0,      1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,  1.0 / 6,  1.0 / 7,
    1.0 / 8,  1.0 / 9,  1.0 / 10, 1.0 / 11, 1.0 / 12, 1.0 / 13, 1.0 / 14, 1.0 / 15,
    1.0 / 16, 1.0 / 17, 1.0 / 18, 1.0 / 19, 1.0 / 20, 1.0 / 21, 1.0 / 22,
};
static_assert(sizeof reciprocal / sizeof reciprocal[0] > taylor_terms, "one reciprocal per term");

template <int N>
double horner(const double (&coefficients)[N], double w) {
  double sum = coefficients[N - 1];
  for (int n = N - 2; n >= 0; --n) sum = sum * w + coefficients[n];
  return sum;
}

// sin(pi r) and cos(pi r) for 0 <= r < 2: r = n/2 + t with |t| <= 1/4, and the
// quarter turns n are exact swaps and sign changes.
void sincos_pi(double r, double* s, double* c) {
  const int n = static_cast<int>(r * 2.0 + 0.5);
  const double t = r - static_cast<double>(n) * 0.5;  // exact: r and n/2 are within a factor 2
  const double t2 = t * t;
  const double st = t * horner(sin_pi, t2);
  const double ct = horner(cos_pi, t2);
  switch (n & 3) {
    case 0: *s = st; *c = ct; break;
    case 1: *s = ct; *c = -st; break;
    case 2: *s = -st; *c = -ct; break;
    default: *s = -ct; *c = st; break;
  }
}

// a b = hi + lo exactly (Dekker's product with Veltkamp's split; no fused multiply-add),
// for products that neither overflow nor underflow.
void two_product(double a, double b, double* hi, double* lo) {
  const double a_split = 134217729.0 * a;  // 2^27 + 1
  const double a_hi = a_split - (a_split - a);
  const double a_lo = a - a_hi;
  const double b_split = 134217729.0 * b;
  const double b_hi = b_split - (b_split - b);
  const double b_lo = b - b_hi;
  *hi = a * b;
  *lo = ((a_hi * b_hi - *hi) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
}

void fresnel_small(double x, double* c, double* s) {
  const double xx = x * x;
  const double w = xx * xx;
  // C = x + x w (c_1 + c_2 w + ...): the correction is below 1/40 of x.
  *c = x * horner(small_c, w);
  // S = x^3 (pi/6 + w (s_1 + ...)) with x^3 and its product with pi/6 kept exact to
  // the rounding of the sum, which leaves S within an ulp. Where x^3 would fall below
  // the normal range the exact products fail, so x is scaled up by 2^200 and S down by
  // 2^-600 at the end, in a single rounding.
  double xs = x;
  double scale_back = 1.0;
  if (x < 0x1p-200) {
    xs = x * 0x1p200;
    scale_back = 0x1p-600;
  }
  double x2_hi, x2_lo, x3_hi, x3_lo, lead_hi, lead_lo;
  two_product(xs, xs, &x2_hi, &x2_lo);
  two_product(x2_hi, xs, &x3_hi, &x3_lo);
  x3_lo = x3_lo + x2_lo * xs;
  two_product(x3_hi, small_s[0], &lead_hi, &lead_lo);
  double rest = small_s[small_terms - 1];
  for (int n = small_terms - 2; n >= 1; --n) rest = rest * w + small_s[n];
  *s = (lead_hi + (lead_lo + (x3_lo * small_s[0] + x3_hi * (small_s0_lo + w * rest)))) * scale_back;
}

void fresnel_near_node(double x, double* c, double* s) {
  const int k = static_cast<int>(x * 8.0 + 0.5);
  const double x0 = static_cast<double>(k) * 0.125;
  const double h = x - x0;  // exact, by Sterbenz's lemma
  // Scaled Taylor coefficients b_n = a_n h^n of exp(i pi (x0 t + t^2/2)) = sum a_n t^n.
  // Its derivative is i pi (x0 + t) times itself, so a_(n+1) = i pi (x0 a_n + a_(n-1)) / (n+1),
  // that is b_(n+1) = i (p b_n + q b_(n-1)) / (n+1) with p = pi x0 h and q = pi h^2.
  const double p = (pi * x0) * h;
  const double q = (pi * h) * h;
  double b_re[taylor_terms];
  double b_im[taylor_terms];
  b_re[0] = 1.0;
  b_im[0] = 0.0;
  b_re[1] = 0.0;
  b_im[1] = p;
  for (int n = 1; n + 1 < taylor_terms; ++n) {
    const double t_re = p * b_re[n] + q * b_re[n - 1];
    const double t_im = p * b_im[n] + q * b_im[n - 1];
    b_re[n + 1] = -t_im * reciprocal[n + 1];
    b_im[n + 1] = t_re * reciprocal[n + 1];
  }
  // J(h) = h sum b_n / (n+1), summed from the smallest term up.
  double j_re = 0.0;
  double j_im = 0.0;
  for (int n = taylor_terms - 1; n >= 0; --n) {
    j_re = b_re[n] * reciprocal[n + 1] + j_re;
    j_im = b_im[n] * reciprocal[n + 1] + j_im;
  }
  j_re = j_re * h;
  j_im = j_im * h;
  // exp(i pi x0^2 / 2) = exp(i pi k^2 / 128); k^2 is reduced modulo 256 in integers.
  double sp, cp;
  sincos_pi(static_cast<double>((k * k) & 255) / 128.0, &sp, &cp);
  const double* node = nodes[k - node_first];
  *c = node[0] + (node[1] + (cp * j_re - sp * j_im));
  *s = node[2] + (node[3] + (sp * j_re + cp * j_im));
}

void fresnel_large(double x, double* c, double* s) {
  // x^2 = sq_hi + sq_lo exactly, so that x^2 / 2 mod 2 is known to the last bit of the
  // result however large x is; each part is halved (exactly) and reduced with fmod.
  double sq_hi, sq_lo;
  two_product(x, x, &sq_hi, &sq_lo);
  double r = std::fmod(sq_hi * 0.5, 2.0) + std::fmod(sq_lo * 0.5, 2.0);
  if (r < 0.0) r += 2.0;
  if (r >= 2.0) r -= 2.0;
  double sn, cs;
  sincos_pi(r, &sn, &cs);

  const double px = pi * x;
  const double z = px * x;  // pi x^2
  const double u = 1.0 / (z * z);
  const double f = horner(asymptotic_f, u) / px;
  const double g = horner(asymptotic_g, u) / (px * z);
  *c = 0.5 + (f * sn - g * cs);
  *s = 0.5 - (f * cs + g * sn);
}

}  // namespace

void fresnel_exact(double x, double* c, double* s) {
  if (x != x) {  // NaN in, NaN out
    *c = x;
    *s = x;
    return;
  }
  const double ax = std::fabs(x);
  double cv, sv;
  if (ax < small_limit) {
    fresnel_small(ax, &cv, &sv);
  } else if (ax < asymptotic_limit) {
    fresnel_near_node(ax, &cv, &sv);
  } else if (ax < rounds_to_half) {
    fresnel_large(ax, &cv, &sv);
  } else {  // infinities included
    cv = 0.5;
    sv = 0.5;
  }
  // Both integrals are odd; -0 gives -0.
  if (std::signbit(x)) {
    cv = -cv;
    sv = -sv;
  }
  *c = cv;
  *s = sv;
}

void fresnel_exact_batch(const double* x, int count, double* c, double* s) {
  for (int k = 0; k < count; ++k) fresnel_exact(x[k], &c[k], &s[k]);
}
