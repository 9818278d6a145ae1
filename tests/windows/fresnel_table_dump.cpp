// Prints the bit patterns of the Fresnel tables as this platform's build makes them,
// one line per entry: index, C, S. The tables are built from the C runtime's sin and
// cos by IEEE additions, multiplications and divisions alone, so two platforms whose
// dumps differ have runtimes whose sin or cos differ for some node of the tables; the
// Windows comparison uses this to name the cause of any difference between two maps.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fresnel/fresnel_tables.h"
#include "state/sim_state.h"

namespace {

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Two 32-bit halves: the Windows C runtime's printf knows no 64-bit length modifier.
void print_bits(double value) {
  const std::uint64_t bits = bits_of(value);
  std::printf(" %08lx%08lx", static_cast<unsigned long>(bits >> 32),
              static_cast<unsigned long>(bits & 0xffffffffu));
}

}  // namespace

int main() {
  build_fresnel_tables();
  for (int k = 0; k < fresnel_table_size; ++k) {
    std::printf("%d", k);
    print_bits(sim_state.fresnel_c[k]);
    print_bits(sim_state.fresnel_s[k]);
    std::printf("\n");
  }
  return 0;
}
