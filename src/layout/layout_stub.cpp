// Until the layout reader lands: layouts are refused with a clear message.
#include "layout/layout.h"

namespace proxsim::layout {

LayoutShapes load_layout_shapes(const LayoutSource& source, double, const Grid&, const LayoutOptics&) {
  throw StudyError(StudyError::Kind::input, source.path + ": layout files cannot be read by this build");
}

}  // namespace proxsim::layout
