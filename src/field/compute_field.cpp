#include "field/field.h"

void compute_field(const double* Ox, const double* Oy) { compute_field_reference(Ox, Oy); }
