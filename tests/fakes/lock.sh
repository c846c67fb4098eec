# A lock between the fakes' concurrent runs, sourced by them. flock(1) where it exists (Linux);
# elsewhere (macOS has none) mkdir, which creates a directory or fails atomically.
lock() {
  if command -v flock >/dev/null; then
    exec 9>>"$1"
    flock 9
  else
    until mkdir "$1.d" 2>/dev/null; do sleep 0.01; done
  fi
}

unlock() {
  if command -v flock >/dev/null; then
    exec 9>&-
  else
    rmdir "$1.d" 2>/dev/null
  fi
}
