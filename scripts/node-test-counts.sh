# Sourced: node_test_counts TAP_FILE STATUS prints "PASSED FAILED" for one `node --test` run.
# Cancelled tests count as failed; a run that exited non-zero, wrote no summary or passed
# nothing (everything skipped, no files) has at least one failure.
node_test_counts() {
  local tap=$1 status=$2 passed failed cancelled
  passed=$(grep -E '^# pass [0-9]+$' "$tap" 2>/dev/null | tail -1 | grep -oE '[0-9]+$')
  failed=$(grep -E '^# fail [0-9]+$' "$tap" 2>/dev/null | tail -1 | grep -oE '[0-9]+$')
  cancelled=$(grep -E '^# cancelled [0-9]+$' "$tap" 2>/dev/null | tail -1 | grep -oE '[0-9]+$')
  if [ -z "$passed" ] || [ -z "$failed" ]; then
    echo "0 1"
    return
  fi
  failed=$((failed + ${cancelled:-0}))
  if [ "$failed" = 0 ] && { [ "$status" != 0 ] || [ "$passed" = 0 ]; }; then failed=1; fi
  echo "$passed $failed"
}
