# Sourced by zoprt.sh and test.sh: runs a step of the build with its output into a log, and
# shows on standard error that it is under way. A step that ends within a second shows
# nothing, so a build that is up to date stays silent; a longer one gets one line, which on
# a terminal follows the build's percentage and ends with the time the step took. A step
# that fails prints the end of its log.
#
#   zo_step PREFIX LABEL LOG COMMAND...   (returns COMMAND's exit status; appends to LOG)

# Reads the step's output into the log; announces the step once it has run for a second.
# Returns 1 when it did.
zo_follow() {
  local prefix=$1 label=$2 log=$3 terminal=$4
  local started=$EPOCHREALTIME announced=0 line="" pending="" percent="" shown="" now
  while true; do
    if IFS= read -r -t 0.2 line; then
      line=$pending$line
      pending=""
      printf '%s\n' "$line" >>"$log"
      # make's progress mark "[ 42%]", ninja's "[42/99]".
      if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
        percent="${BASH_REMATCH[1]}%"
      elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && ((BASH_REMATCH[2] > 0)); then
        percent="$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))%"
      fi
    elif (($? > 128)); then
      pending+=$line  # a timeout keeps the part of a line read so far
    else
      [[ -n "$pending$line" ]] && printf '%s\n' "$pending$line" >>"$log"
      break
    fi
    now=$EPOCHREALTIME
    if ((!announced)) && (( ${now%.*} * 1000000 + 10#${now#*.} - ${started%.*} * 1000000 - 10#${started#*.} >= 1000000 )); then
      announced=1
      if ((terminal)); then
        printf '%s: %s' "$prefix" "$label" >&2
      else
        echo "$prefix: $label (output in $log)" >&2
      fi
    fi
    if ((terminal && announced)) && [[ "$percent" != "$shown" ]]; then
      shown=$percent
      printf '\r\033[K%s: %s %s' "$prefix" "$label" "$percent" >&2
    fi
  done
  return "$announced"
}

zo_step() {
  local prefix=$1 label=$2 log=$3
  shift 3
  local terminal=0
  [[ -t 2 ]] && terminal=1
  mkdir -p "$(dirname "$log")"
  local started=$SECONDS
  "$@" 2>&1 | zo_follow "$prefix" "$label" "$log" "$terminal"
  local status=${PIPESTATUS[0]} announced=${PIPESTATUS[1]}
  if ((terminal && announced)); then
    printf '\r\033[K' >&2
    ((status == 0)) && printf '%s: %s: done in %ds\n' "$prefix" "$label" $((SECONDS - started)) >&2
  fi
  if ((status != 0)); then
    echo "$prefix: $label failed (exit status $status); the end of $log:" >&2
    tail -n 40 "$log" >&2
  fi
  return "$status"
}
