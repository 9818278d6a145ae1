// The measures taken on the printed contours: holes and edge placement. Internal to the
// resist code.
#pragma once

#include "resist/contour.h"
#include "resist/resist.h"

namespace proxsim::contour_measure {

// What a contour measure needs: the map of its gap, the exact intensity there, the level
// threshold / dose and whether the measured region is the exposed side.
struct Setting {
  const StudyDefinition* definition = nullptr;
  MapView map;
  const PointIntensity* intensity = nullptr;
  double level = 0;
  bool exposed = true;
  double tolerance = 0;
  const StopToken* stop = &StopToken::never();  // checked at every sample along an outline
};

// Fills row (status, cd and the hole's or edges' columns) from the contour at the setting's
// level. Measurement m is a hole or edges.
void measure_on_contour(const Setting& setting, const Measurement& m, const Contour& contour, CdRow& row);

// The part of the map a measurement at another dose needs traced again: around the hole
// found at a listed dose, or around the drawn shape and the reach of edges.
GridWindow window_for(const Setting& setting, const Measurement& m, const CdRow& listed);

// The drawn outline of a shape, counterclockwise, without a repeated last vertex.
std::vector<Point> drawn_outline(const Shape& shape);

}  // namespace proxsim::contour_measure
