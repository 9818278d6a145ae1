// Until the study-file reader lands.
#include "proxsim/study.hpp"

namespace proxsim {

StudySpec read_study_file(const std::string& path) {
  throw StudyError(StudyError::Kind::input, path + ": study files cannot be read by this build");
}

StudySpec study_from_sheet(const std::string& sheet_path) {
  throw StudyError(StudyError::Kind::input, sheet_path + ": sheets cannot be read as studies by this build");
}

}  // namespace proxsim
