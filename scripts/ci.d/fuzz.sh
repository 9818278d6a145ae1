#!/usr/bin/env bash
# CI stage: about a minute of fuzzing per target after replaying every saved finding
# (replay only where clang's libFuzzer is missing). PROXSIM_FUZZ_SECONDS changes the time.
set -euo pipefail
exec bash "$(dirname "$0")/../fuzz.sh" "${PROXSIM_FUZZ_SECONDS:-60}"
