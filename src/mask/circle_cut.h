// A circle cut to a tile's period. The exact model's tiles cut what runs past the margin to
// one period so that the copies join it; a circle is kept whole by its closed-form
// spectrum, which is right only while its copies stay clear of the tile. One that reaches
// well past the cut would lay its copies over the tile (a 5 mm disc behind a 0.3 mm period
// added thousands of them), so it is replaced there by the polygon of its part inside the
// cut: the cut box's sides, its corners within the disc, and the arcs within the box
// followed by chords.
#pragma once

#include "mask/mask_content.h"

namespace proxsim::mask {

// Replaces each circle of `content` that reaches more than `overshoot` past `cut` (a box
// in the content's own coordinates; its sides may be infinite) by the polygon of its part
// inside the box, its arcs followed by chords short of them by at most `sagitta`, dropped
// when nothing of it is inside.
void cut_circles_to(MaskContent& content, const Box& cut, double overshoot, double sagitta);

// The chords' sagitta that holds the map to `tolerance` (a fraction of the incident
// intensity): 1e-4 (µm) at 1e-3 and looser tolerances, in proportion below.
double chord_sagitta(double tolerance);

}  // namespace proxsim::mask
