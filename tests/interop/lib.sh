# Shared by the interoperability tests (sourced): our server on a free port,
# stopped however the test ends, and OpenOCD bounded in time.

. "$(dirname "${BASH_SOURCE[0]}")/../skip.sh"

# need_tool PROGRAM PACKAGE: the test skips (fails with CI=true) without it.
need_tool() {
    command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (tools/ensure-deps.sh $2 installs it)"
}

need_openocd() { need_tool openocd openocd; }

# on_emulator DIR: what runs after this finds the FT2232H emulator in DIR
# as libusb-1.0. A sanitizer build's emulator needs its runtime preloaded
# into the peer, whose own leaks are none of ours.
on_emulator() {
    export LD_LIBRARY_PATH="$1${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    if [ -n "${ZELTCL_TCLSH_PRELOAD:-}" ]; then
        export LD_PRELOAD="$ZELTCL_TCLSH_PRELOAD"
        export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
    fi
}

work=$(mktemp -d)
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# start_server SERVER [OPTION...]: sets $port.
start_server() {
    # The background job opens its output itself, maybe after the first
    # read below: the files must exist before.
    : >"$work/server.out"
    : >"$work/server.err"
    "$@" --port 0 >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    for _ in $(seq 200); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
        [ -n "$port" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.025
    done
    echo "the server did not start:"
    cat "$work/server.err"
    exit 1
}

# openocd_bounded [OPENOCD ARGUMENT...]: OpenOCD for at most 60 s with
# none of its own servers (parallel tests would fight over their ports),
# then shutdown; its output on stdout.
openocd_bounded() {
    timeout 60 openocd -c "gdb_port disabled" -c "telnet_port disabled" -c "tcl_port disabled" "$@" \
        -c shutdown 2>&1
}

# The remote_bitbang adapter on our server, with no TAP declared.
adapter_on_server() {
    adapter=(-c "adapter driver remote_bitbang" -c "remote_bitbang host 127.0.0.1" -c "remote_bitbang port $port"
        -c "transport select jtag")
}

# The demo board's configuration from examples/, on our server's port.
demo_board_on_server() {
    adapter=(-f "$(dirname "${BASH_SOURCE[0]}")/../../examples/openocd-demo-board.cfg" -c "remote_bitbang port $port")
}
