#!/usr/bin/env bash
# Every other test of the build again, while servers hold the default ports
# (remote_bitbang 44853, XVC 2542): a test, example or benchmark that leans
# on a fixed port fails here. It runs in a network namespace of its own, so
# the held ports and the tests' servers disturb nothing else on the machine.
# Usage: default_ports_check.sh BUILD_DIR SERVER
set -euo pipefail
build=$(cd "$1" && pwd)
server=$2
held_ports="44853 2542"

. "$(dirname "$0")/skip.sh"

if [ "${ZELTCL_PRIVATE_NETWORK:-}" != 1 ]; then
    command -v ip >/dev/null 2>&1 || skip "needs ip (Debian iproute2) for a private loopback"
    # As root a network namespace alone; otherwise inside a user namespace.
    for flags in -n -rn; do
        if unshare $flags true 2>/dev/null; then
            ZELTCL_PRIVATE_NETWORK=1 exec unshare $flags bash "$0" "$@"
        fi
    done
    skip "cannot make a network namespace (unshare -n or -rn)"
fi

ip link set lo up
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

for port in $held_ports; do
    "$server" --port "$port" >"$work/held-$port.out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 200); do
        grep -q "^listening on 127.0.0.1:$port\$" "$work/held-$port.out" && continue 2
        sleep 0.025
    done
    echo "could not hold port $port"
    exit 1
done
echo "holding 127.0.0.1 ports $held_ports"

# A test folder of its own, so that this run's records leave the outer
# ctest's alone.
echo "include(\"$build/tests/CTestTestfile.cmake\")" >"$work/CTestTestfile.cmake"
ctest --test-dir "$work" --output-on-failure -j 4 -E '^default_ports_held$'
