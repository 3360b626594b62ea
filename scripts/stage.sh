#!/usr/bin/env bash
# Runs one stage of the test command and records how long it took, so that
# the end of `make test` can show where the time goes.
#   stage.sh run TIMES NAME STEP COMMAND...   run COMMAND, append its time
#   stage.sh table TIMES                      print the table of TIMES
# STEP is build or test; the times of a stage's commands in one step add up.
set -uo pipefail

case "${1:-}" in
run)
  times=$2 name=$3 step=$4
  shift 4
  start=$(date +%s%N)
  "$@"
  rc=$?
  end=$(date +%s%N)
  outcome=ok
  [ $rc -eq 0 ] || outcome="FAILED ($rc)"
  mkdir -p "$(dirname "$times")"
  printf "%s\t%s\t%d\t%s\n" "$name" "$step" $(( (end - start + 500000000) / 1000000000 )) "$outcome" >> "$times"
  exit $rc
  ;;
table)
  times=$2
  [ -s "$times" ] || exit 0
  awk -F'\t' '
    { t[$1 FS $2] += $3; if (!($1 in seen)) { seen[$1] = 1; order[n++] = $1 }
      total += $3; if ($4 != "ok") bad[$1] = bad[$1] " " $2 " " $4 }
    END {
      printf "\n%-12s %8s %8s %8s  %s\n", "stage", "build", "test", "total", ""
      for (i = 0; i < n; i++) {
        s = order[i]; b = t[s FS "build"] + 0; r = t[s FS "test"] + 0
        printf "%-12s %7ds %7ds %7ds  %s\n", s, b, r, b + r, (s in bad) ? bad[s] : ""
      }
      printf "%-12s %8s %8s %7ds  (%d cores)\n", "all", "", "", total, cores
    }' cores="$(nproc)" "$times"
  ;;
*)
  echo "usage: stage.sh run TIMES NAME STEP COMMAND... | stage.sh table TIMES" >&2
  exit 2
  ;;
esac
