#include "study_command.h"

void add_study_command(CLI::App& app) {
  app.add_subcommand("study", "Run a study file: whole masks, spectra, shaped sources, gap lists");
}
