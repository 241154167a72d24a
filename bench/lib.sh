# What the comparisons share: timings, medians and verdicts. Sourced, not run.
#
# A figure is judged by the median of its pairs (ours and the peer run back to back, PAIRS of
# them, 5 by default), so that one slow run on a shared machine does not make a target missed.

pairs=${PAIRS:-5}
missed=0
exec 9> >(cat >/dev/null) # the pipe of cpu_us

now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((10#$t))
}

# Microseconds of one run of the command line $1 (eval'd), its output thrown away.
time_us() {
  local start end
  start=$(now_us)
  eval "$1" >/dev/null
  end=$(now_us)
  echo $((end - start))
}

# Microseconds of processor time (user and system) of the command line $1 writing into a pipe
# that a cat of its own empties: the work of the writer alone, not the reader's.
cpu_us() {
  local TIMEFORMAT='%3U %3S' times
  times=$({ time eval "$1" >&9 2>/dev/null; } 2>&1)
  awk -v t="$times" 'BEGIN { split(t, f, " "); printf "%d", (f[1] + f[2]) * 1e6 }'
}

# The median of its arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t / 1000 }'; }

# check VALUE LIMIT: sets v to "met" when VALUE <= LIMIT, else to "MISSED", and then the run
# ends with status 1.
check() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then v=met; else v=MISSED missed=1; fi
}

# compare OURS PEER [BASE]: runs the command lines OURS and PEER one after the other PAIRS
# times and sets ours_us and peer_us to their medians and pair_ratio to the median of the pairs'
# ratios; with BASE (today's binaries, say) run in the same rounds, base_us and base_ratio too.
# Each run is timed by $measure: time_us (wall time, the default) or cpu_us.
compare() {
  local i ours peer base o=() p=() b=() ratios=() base_ratios=() how=${measure:-time_us}
  for ((i = 0; i < pairs; i++)); do
    ours=$($how "$1")
    peer=$($how "$2")
    o+=("$ours") p+=("$peer") ratios+=("$(ratio "$ours" "$peer")")
    if [ -n "${3:-}" ]; then
      base=$($how "$3")
      b+=("$base") base_ratios+=("$(ratio "$base" "$peer")")
    fi
  done
  ours_us=$(median "${o[@]}") peer_us=$(median "${p[@]}") pair_ratio=$(median "${ratios[@]}")
  base_us='' base_ratio=''
  if [ -n "${3:-}" ]; then base_us=$(median "${b[@]}") base_ratio=$(median "${base_ratios[@]}"); fi
}

# row NAME PEER [TARGET]: the line of the last compare: ours and the peer's medians, their ratio
# and, with TARGET, whether it is met (see check); then today's binary's, where compare ran it.
# The name's and the peer's columns are row_widths wide ("NAME PEER").
row() {
  local name_width peer_width line
  read -r name_width peer_width <<<"${row_widths:-36 22}"
  line=$(printf "  %-${name_width}s %8s ms  %-${peer_width}s %8s ms  %sx" "$1" "$(ms "$ours_us")" \
    "$2" "$(ms "$peer_us")" "$pair_ratio")
  if [ -n "${3:-}" ]; then
    check "$pair_ratio" "$3"
    line+=" (target <= $3: $v)"
  else
    line+=" (no target)"
  fi
  printf '%s\n' "$line"
  if [ -n "$base_us" ]; then
    printf "  %-${name_width}s %8s ms  %-${peer_width}s %11s  %sx\n" "  today's binary" \
      "$(ms "$base_us")" "" "" "$base_ratio"
  fi
}

# The peak resident memory in KB of the command line $1, the median of PAIRS runs.
peak_kb() {
  local i kbs=()
  for ((i = 0; i < pairs; i++)); do
    kbs+=("$(eval "/usr/bin/time -f %M $1" 2>&1 >/dev/null | tail -n 1)")
  done
  median "${kbs[@]}"
}
