# Shared by scripts/build, scripts/test and scripts/demo; sourced, not run.
# Knows the build variants, where each one builds, and how it is configured.

MURRO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Two cores are shared with everyone else building on the machine.
MURRO_JOBS=${MURRO_JOBS:-2}

murro_die() {
  echo "${MURRO_SCRIPT:-scripts}: error: $*" >&2
  exit 1
}

murro_stage() {
  echo
  echo "==> $*"
}

# ccache lives outside the work tree so that every clone on this machine (CI
# runs in a fresh clone each time) shares it. BASEDIR makes the paths in the
# compile commands relative, and NOHASHDIR leaves the build directory out of
# the hash, so a new clone gets hits; only the recorded debug-info directory
# then names the clone that first compiled the file.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-${HOME:?HOME is not set}/.cache}/murro-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_BASEDIR=$MURRO_ROOT
export CCACHE_NOHASHDIR=true

# Sanitizer runtime settings: stop at the first report and fail the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:print_summary=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:print_summary=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}

# murro_build_dir VARIANT: prints the build directory of default|address|thread|fuzz.
# The fuzz targets are built in the ASan build, so fuzz names build-asan too.
# MURRO_BUILD_PREFIX moves all of them (to try the scripts without touching build/).
murro_build_dir() {
  local prefix=${MURRO_BUILD_PREFIX:-$MURRO_ROOT/build}
  case $1 in
    default) echo "$prefix" ;;
    address | fuzz) echo "$prefix-asan" ;;
    thread) echo "$prefix-tsan" ;;
    *) murro_die "unknown build variant '$1'" ;;
  esac
}

# murro_configure VARIANT: (re)configures the variant's build directory with
# Ninja. Re-running it on a configured directory with unchanged options only
# regenerates the build files; nothing is recompiled because of it.
murro_configure() {
  local variant=$1 dir
  dir=$(murro_build_dir "$variant")
  local args=(-S "$MURRO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  local cxx=
  case $variant in
    default)
      args+=(-DMURRO_SANITIZE= -DMURRO_BUILD_FUZZ=OFF -DMURRO_BUILD_TESTS=ON -DMURRO_BUILD_BENCH=ON)
      ;;
    address | fuzz)
      # clang, because libFuzzer is clang's; the same build runs the tests
      # under ASan+UBSan and holds the fuzz targets.
      local cc
      cc=$(command -v clang) || murro_die "clang not found; run scripts/setup"
      cxx=$(command -v clang++) || murro_die "clang++ not found; run scripts/setup"
      args+=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
        -DMURRO_SANITIZE=address -DMURRO_BUILD_FUZZ=ON -DMURRO_BUILD_TESTS=ON
        -DMURRO_BUILD_BENCH=OFF -DMURRO_BUILD_SHARED=OFF)
      ;;
    thread)
      args+=(-DMURRO_SANITIZE=thread -DMURRO_BUILD_FUZZ=OFF -DMURRO_BUILD_TESTS=ON
        -DMURRO_BUILD_BENCH=OFF -DMURRO_BUILD_SHARED=OFF)
      ;;
  esac
  if [[ -f $dir/CMakeCache.txt ]] &&
    ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    murro_die "$dir was configured with another generator; remove it and run again"
  fi
  # CMake cannot switch the compiler of a configured tree (build-asan/ was
  # once built with g++); start that tree's configuration afresh instead.
  if [[ -n $cxx && -f $dir/CMakeCache.txt ]] &&
    ! grep -qxE "CMAKE_CXX_COMPILER:[A-Z]+=$cxx" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  mkdir -p "$dir"
  cmake "${args[@]}" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    murro_die "configuring $dir failed"
  }
  # Show warnings from the configure step; the rest is routine.
  grep -A8 'CMake Warning' "$dir/configure.log" >&2 || true
}

# murro_has_target VARIANT TARGET: whether the configured variant defines TARGET.
murro_has_target() {
  ninja -C "$(murro_build_dir "$1")" -t targets all 2>/dev/null | grep "^$2:" >/dev/null
}

# murro_compile VARIANT [TARGET...]: builds the targets (all when none given).
murro_compile() {
  local variant=$1 dir
  shift
  dir=$(murro_build_dir "$variant")
  local targets=()
  (($# == 0)) || targets=(--target "$@")
  cmake --build "$dir" --parallel "$MURRO_JOBS" "${targets[@]}" ||
    murro_die "building $dir failed"
}

# murro_listening_port PID OUTPUT: waits (up to ten seconds) for the service
# started as PID to write "listening on 127.0.0.1:PORT" into OUTPUT and prints
# PORT. Fails at once if the process exits first, and after the wait if it
# never says it listens.
murro_listening_port() {
  local pid=$1 output=$2 port
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$output" | head -n1)
    if [[ -n $port ]]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
