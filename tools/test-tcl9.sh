#!/usr/bin/env bash
# Builds the project against Tcl 9.0 and runs the whole CTest suite.
#
# With Tcl 9.0's development files on this machine it builds here. Otherwise
# (Debian 12 has no Tcl 9) it makes a Debian 13 root with debootstrap, once,
# in a folder outside the checkout, and builds and tests in a chroot of it.
# The checkout is bind-mounted at its own path, and ../shared read-only
# beside it when present, so the tests see the paths they see here. All
# mounts live in a private mount namespace: they go away with this script
# whichever way it ends.
#
# Usage: tools/test-tcl9.sh [make target...]   (default: test)
# Environment:
#   ZELTCL_TCL9_ROOT    the Debian 13 root (default /var/cache/zeltcl/trixie-root)
#   ZELTCL_TCL9_MIRROR  the Debian mirror (default: the one apt uses here)
#   ZELTCL_TCL9_BUILD   the build folder, in the checkout (default build-tcl9)
#   JOBS                parallel jobs
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELTCL_TCL9_BUILD:-build-tcl9}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(test)
# Warnings fail the build: it must be warning-free on Tcl 9's headers.
make_args=(BUILD="$build" ZELTCL_TCL=9.0 JOBS="$jobs" CMAKE_FLAGS=-DZELTCL_WERROR=ON)

# What the root holds: the build's tools and libraries for Tcl 9.0, and what
# the tests run (openocd, openFPGALoader, sigrok-cli and GTKWave for the
# interoperability tests, valgrind), and libftdi1 for the ftdi cable kind.
# GTKWave's settings service wants a session bus, which debootstrap cannot
# choose among the virtual packages that provide one: dbus-x11 is named.
packages=(tcl9.0-dev tcl9.0-thread tcl8.6-dev g++ make cmake ninja-build pkg-config libgtest-dev libbenchmark-dev
    openocd openfpgaloader sigrok-cli gtkwave dbus-x11 valgrind libftdi1-dev)

# Builds and tests with `run` (here, or in the root), then installs the Tcl
# 8.6 and Tcl 9 builds under one prefix, each to be found by its own tclsh.
build_and_test() {
  run make -C "$here" "${make_args[@]}" "${targets[@]}"
  if [[ " ${targets[*]} " == *" test "* ]] && run sh -c 'command -v tclsh8.6 >/dev/null'; then
    run make -C "$here" BUILD="$build-8.6" ZELTCL_TCL=8.6 JOBS="$jobs" \
      CMAKE_FLAGS="-DZELTCL_BUILD_TESTS=OFF -DZELTCL_BUILD_BENCH=OFF" build >/dev/null
    run sh "$here/tests/side_by_side_check.sh" "$here/$build-8.6" "$here/$build"
  fi
}

# A Tcl 9.0 here: no root needed.
for config in /usr/lib/tcl9.0/tclConfig.sh /usr/lib/*/tcl9.0/tclConfig.sh /usr/local/lib/tcl9.0/tclConfig.sh; do
  if [ -f "$config" ] && command -v tclsh9.0 >/dev/null 2>&1; then
    echo "test-tcl9: Tcl 9.0 is installed here ($config); building without a chroot"
    run() { "$@"; }
    build_and_test
    exit 0
  fi
done

fail() { echo "test-tcl9: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "no Tcl 9.0 here, and making a Debian 13 root needs root (run as root, or install tcl9.0-dev)"
command -v debootstrap >/dev/null 2>&1 || "$here/tools/ensure-deps.sh" debootstrap
for tool in debootstrap chroot unshare mount flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (tools/ensure-deps.sh installs it)"
done

root=${ZELTCL_TCL9_ROOT:-/var/cache/zeltcl/trixie-root}
mirror=${ZELTCL_TCL9_MIRROR:-}
if [ -z "$mirror" ]; then
  # The Debian mirror apt uses here, from either sources format.
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's|^URIs: *\(https\?://[^ ]*/debian\)/\?$|\1|p' | head -n 1)
  [ -n "$mirror" ] || mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n 's|^deb \+\(\[[^]]*\] \+\)\?\(https\?://[^ ]*/debian\)/\? .*|\2|p' | head -n 1)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
fi
# The root is made and changed by one run at a time; runs that only use it
# share it.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

stamp="$root/.zeltcl-packages"
if [ ! -f "$stamp" ]; then
  echo "test-tcl9: making a Debian 13 root in $root from $mirror (once; about a minute)"
  rm -rf "$root.new"
  include=$(IFS=,; echo "${packages[*]}")
  if ! debootstrap --variant=minbase --include="$include" trixie "$root.new" "$mirror" >"$root.log" 2>&1; then
    tail -n 20 "$root.log" >&2
    fail "debootstrap of Debian 13 failed (log: $root.log)"
  fi
  rm -rf "$root"
  mv "$root.new" "$root"
  printf '%s\n' "${packages[@]}" >"$stamp"
fi

# Runs a command in the root, with the checkout and ../shared mounted.
mount_and_run='
root=$1; here=$2; shared=$3; shift 3
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir -p "$root$here"
mount --bind "$here" "$root$here"
if [ -d "$shared" ]; then
  shared=$(cd "$shared" && pwd)
  mkdir -p "$root$shared"
  mount --bind "$shared" "$root$shared"
  mount -o remount,bind,ro "$root$shared"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 ${CI:+CI=$CI} "$@"
'
in_root() {
  unshare --mount --propagation private bash -euo pipefail -c "$mount_and_run" in_root "$root" "$here" "$here/../shared" "$@"
}

# Packages added to the list since the root was made.
missing=()
for p in "${packages[@]}"; do grep -qx "$p" "$stamp" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-tcl9: adding ${missing[*]} to $root"
  in_root sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"' \
    sh "${missing[@]}"
  printf '%s\n' "${packages[@]}" >"$stamp"
fi
flock -u 9
exec 9>&-
# Hold the root shared while it is in use, so that no run remakes it under us.
exec 9<"$root.lock"
flock -s 9

echo "test-tcl9: building and testing against $(in_root tclsh9.0 <<<'puts "Tcl [info patchlevel]"') in $root"
run() { in_root "$@"; }
build_and_test
