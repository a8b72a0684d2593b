# Shared by the scripts that run local daemons for the tests and the demo
# (s3-gateway, geoclue-env); sourced, not run. The sourcing script sets $dir,
# where its daemons keep their state and logs (DIR/log/NAME.out), and $pids,
# its list of "NAME PID" lines.

# A killed daemon stays a zombie until whoever inherited it reaps it, and
# kill -0 still reaches a zombie: only a live, non-zombie process counts.
alive() {
  [[ -n $1 ]] && kill -0 "$1" 2>/dev/null || return 1
  local state
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}

# pid_of NAME: the PID noted for a daemon.
pid_of() {
  [[ -f $pids ]] || return 0
  awk -v n="$1" '$1 == n {p = $2} END {print p}' "$pids"
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls until the command succeeds;
# fails, showing the logs, when it does not within the limit.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "${0##*/}: $what did not come up within ${limit} s; logs in $dir/log" >&2
      tail -n 20 "$dir"/log/* >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}

# spawn NAME COMMAND...: starts a daemon in its own session and notes its
# PID, in place of any PID noted for that name before.
spawn() {
  local name=$1
  shift
  setsid "$@" >>"$dir/log/$name.out" 2>&1 </dev/null &
  local pid=$!
  awk -v n="$name" '$1 != n' "$pids" >"$pids.new"
  echo "$name $pid" >>"$pids.new"
  mv "$pids.new" "$pids"
}
