# Sourced by the window tests: an installer's decoders held stopped
# (SIGSTOP), as a slow disk would hold them, so that a test can act while an
# install is under way however fast the machine. Every decoder is stopped as
# soon as it is seen (two may run at once, the largest file's beside the
# others), until they are let go. PID names the installer, or a process
# whose child it is (the subshell that runs it).

# decoders_of PID: the decoders that PID or a child of PID runs.
decoders_of() {
  local p
  for p in "$1" $(pgrep -P "$1" || true); do
    pgrep -P "$p" -x xdelta3 || true
  done
}
# hold_decoders PID: keeps stopping them, in the background, until
# release_decoders; the holding loop's process is left in `holder`.
hold_decoders() {
  ( while :; do
      for pid in $(decoders_of "$1"); do kill -STOP "$pid" 2>/dev/null || true; done
      sleep 0.02
    done ) &
  holder=$!
}
# decoder_held PID: until one of them is stopped (30 seconds at most).
decoder_held() {
  local deadline=$((SECONDS + 30)) pid
  while [ $SECONDS -lt $deadline ]; do
    for pid in $(decoders_of "$1"); do
      [[ $(ps -o stat= -p "$pid" 2>/dev/null) == T* ]] && return 0
    done
    sleep 0.02
  done
  return 1
}
# release_decoders PID: ends the holding loop and lets them go on.
release_decoders() {
  local pid
  [ -n "${holder:-}" ] || return 0
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
  for pid in $(decoders_of "$1"); do kill -CONT "$pid" 2>/dev/null || true; done
}
