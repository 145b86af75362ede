# Sourced by tools/test, tools/run and tools/bench: the compiler cache set up so that a clone in
# any folder shares it, the phase clock, and one Xvfb display when there is none.

# Paths below the checkout enter the cache's hashes relative to it, and the working folder not
# at all (the build puts the checkout's path nowhere in the objects either): a fresh clone in
# another folder compiles from the cache.
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# phase NAME COMMAND...: runs COMMAND and records its wall time under NAME for phase_table.
vantu_phases=()
phase() {
  local name=$1 start tenths rc=0
  shift
  start=$(date +%s%N)
  "$@" || rc=$?
  tenths=$((($(date +%s%N) - start) / 100000000))
  vantu_phases+=("$(printf '%-30s %6d.%d s' "$name" $((tenths / 10)) $((tenths % 10)))$([ $rc -eq 0 ] || echo "  (failed, status $rc)")")
  return $rc
}

phase_table() {
  [ ${#vantu_phases[@]} -gt 0 ] || return 0
  echo "== phases (wall time)"
  printf '%s\n' "${vantu_phases[@]}"
}

# start_xvfb TOOL: exports DISPLAY for a new Xvfb when there is none; sets vantu_xvfb_pid.
vantu_xvfb_pid=""
stop_xvfb() {
  if [ -n "$vantu_xvfb_pid" ]; then
    kill "$vantu_xvfb_pid" 2>/dev/null || true
    wait "$vantu_xvfb_pid" 2>/dev/null || true
    vantu_xvfb_pid=""
  fi
}

start_xvfb() {
  [ -z "${DISPLAY:-}" ] || return 0
  local n
  for n in $(seq 99 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    vantu_xvfb_pid=$!
    for _ in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$vantu_xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; return 0; fi
    stop_xvfb
  done
  echo "$1: could not start Xvfb" >&2
  return 1
}
