# Helpers of the end-to-end shell tests (sourced): the shared shell helpers and
# a check that counts and reports, closed by report_checks.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
passed=0
failed=0

# check NAME COMMAND...: runs COMMAND and reports NAME as ok or FAILED.
check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

# report_checks: the closing line; fails when any check failed.
report_checks() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
