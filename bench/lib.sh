# What the comparisons share: timings, medians and verdicts. Sourced, not run.
#
# A figure is judged by the median of its pairs (ours and the peer run back to back, PAIRS of
# them, 5 by default), so that one slow run on a shared machine does not make a target missed.
#
# Every run is timed twice over: its wall-clock time, and its processor time (user and system of
# the processes it ran), which other work on the machine barely moves. A row has a target for
# each. By hand the wall-clock ratio is judged, as a person feels it; with JUDGE=cpu (CI=true
# sets it) the processor-time ratio is, and a row that misses is measured again up to twice
# before it counts as missed, so that a landing does not fail on another build's noise.

pairs=${PAIRS:-5}
missed=0
judge=${JUDGE:-$([ "${CI:-}" = true ] && echo cpu || echo wall)}
retries=${RETRIES:-$([ "$judge" = cpu ] && echo 2 || echo 0)}
exec 9> >(cat >/dev/null) # the pipe of cpu_us
exec 8>&2                 # the measured commands' own messages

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
# that a cat of its own empties: the work of the writer alone, not the reader's. Its wall-clock
# figure is the same processor time.
cpu_us() {
  local TIMEFORMAT='%3U %3S' times
  times=$({ time eval "$1" >&9 2>/dev/null; } 2>&1)
  awk -v t="$times" 'BEGIN { split(t, f, " "); printf "%d %d", (f[1] + f[2]) * 1e6, (f[1] + f[2]) * 1e6 }'
}

# Microseconds of one run of the command line $1, its output thrown away: wall-clock time, then
# processor time (user and system of every process it ran and waited for).
# The shell's clock gives microseconds, its processor times milliseconds; both are read inside
# the one subshell, so that its start is not counted.
both_us() {
  local figures
  figures=$(
    TIMEFORMAT='%3U %3S'
    start=${EPOCHREALTIME/[.,]/}
    { time eval "$1" >/dev/null 2>&8; } 2>&1
    end=${EPOCHREALTIME/[.,]/}
    echo $((10#$end - 10#$start))
  )
  awk -v t="$figures" 'BEGIN { split(t, f, /[ \n]+/); printf "%d %d", f[3], (f[1] + f[2]) * 1e6 }'
}

# The median of its arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t / 1000 }'; }

# "met" when VALUE <= LIMIT, else "MISSED".
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'; }

# check VALUE LIMIT: sets v to "met" when VALUE <= LIMIT, else to "MISSED", and then the run
# ends with status 1.
check() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then v=met; else v=MISSED missed=1; fi
}

# compare OURS PEER [BASE]: runs the command lines OURS and PEER one after the other PAIRS
# times and sets ours_us and peer_us to their wall-clock medians and pair_ratio to the median of
# the pairs' ratios, cpu_ratio to that of their processor times; with BASE (today's binaries,
# say) run in the same rounds, base_us and base_ratio too. Each run is timed by $measure: both_us
# (the default) or cpu_us. row measures the same again where it retries.
compare() {
  local i ours peer base o=() p=() b=() ratios=() cpus=() base_ratios=() how=${measure:-both_us}
  last_compare=(measure="$how" compare "$@")
  for ((i = 0; i < pairs; i++)); do
    read -r ours ours_cpu <<<"$($how "$1")"
    read -r peer peer_cpu <<<"$($how "$2")"
    o+=("$ours") p+=("$peer") ratios+=("$(ratio "$ours" "$peer")")
    cpus+=("$(ratio "$ours_cpu" "$peer_cpu")")
    if [ -n "${3:-}" ]; then
      read -r base _ <<<"$($how "$3")"
      b+=("$base") base_ratios+=("$(ratio "$base" "$peer")")
    fi
  done
  ours_us=$(median "${o[@]}") peer_us=$(median "${p[@]}") pair_ratio=$(median "${ratios[@]}")
  cpu_ratio=$(median "${cpus[@]}")
  base_us='' base_ratio=''
  if [ -n "${3:-}" ]; then base_us=$(median "${b[@]}") base_ratio=$(median "${base_ratios[@]}"); fi
}

# Runs the last compare again, as it was asked.
compare_again() {
  local setting=${last_compare[0]}
  measure=${setting#measure=} "${last_compare[@]:1}"
}

# row NAME PEER [TARGET CPU_TARGET]: the line of the last compare: ours and the peer's
# wall-clock medians and their ratio, then the ratio of their processor times, each with its
# target and whether it is met; the one that $judge names decides (see check). A row that
# misses it is measured again, up to $retries times. Then today's binary's, where compare ran
# it. The figures shown are per run of a batch of $per (1). The name's and the peer's columns
# are row_widths wide ("NAME PEER").
row() {
  local name_width peer_width line try wall cpu
  read -r name_width peer_width <<<"${row_widths:-36 22}"
  for ((try = 0; ; try++)); do
    [ -n "${3:-}" ] || break
    if [ "$judge" = cpu ]; then v=$(verdict "$cpu_ratio" "$4"); else v=$(verdict "$pair_ratio" "$3"); fi
    [ "$v" = met ] || [ "$try" -ge "$retries" ] && break
    printf '  %s: %sx wall-clock, %sx processor time: measured again\n' "$1" "$pair_ratio" \
      "$cpu_ratio"
    compare_again
  done
  line=$(printf "  %-${name_width}s %8s ms  %-${peer_width}s %8s ms  %sx" "$1" \
    "$(ms $((ours_us / ${per:-1})))" "$2" "$(ms $((peer_us / ${per:-1})))" "$pair_ratio")
  if [ -n "${3:-}" ]; then
    wall=$(verdict "$pair_ratio" "$3") cpu=$(verdict "$cpu_ratio" "$4")
    # The figure that does not decide says so in lower case.
    if [ "$judge" = cpu ]; then wall=${wall,,}; else cpu=${cpu,,}; fi
    line+=" (target <= $3: $wall; processor time ${cpu_ratio}x, target <= $4: $cpu)"
    [ "$v" = met ] || missed=1
  else
    line+=" (no target; processor time ${cpu_ratio}x)"
  fi
  printf '%s\n' "$line"
  if [ -n "$base_us" ]; then
    printf "  %-${name_width}s %8s ms  %-${peer_width}s %11s  %sx\n" "  today's binary" \
      "$(ms $((base_us / ${per:-1})))" "" "" "$base_ratio"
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
