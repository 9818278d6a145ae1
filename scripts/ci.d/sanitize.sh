#!/usr/bin/env bash
# CI stage: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
exec bash "$(dirname "$0")/../sanitize.sh"
