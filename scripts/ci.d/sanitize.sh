#!/usr/bin/env bash
# CI stage: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, but for
# three groups the other stages hold: the Windows DLLs under Wine (the windows stage compares
# them, and Wine does not run sanitized code), the paraxial estimate's table of masks (each
# case runs both models on fine grids: minutes a case under the sanitizers, where the
# estimate's code is the same that the study tests run sanitized in seconds), and the
# memory-limit test (it holds a child's measured peak to the plan, and the sanitizers' shadow
# memory and quarantine are no part of the plan).
set -euo pipefail
exec bash "$(dirname "$0")/../sanitize.sh" -E '^windows\.|ParaxialTable\.EstimateHoldsTheTrueDifference|^memory_limit_tests\.'
