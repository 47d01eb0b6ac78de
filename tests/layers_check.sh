#!/bin/sh
# The folders of vcable/ include one another one way only, as the layers go:
# api -> host -> cable -> sim, the servers on sim alone, util under all.
# Lists every include that goes against the table and fails on any.
#   layers_check.sh VCABLE-DIR
set -u
vcable=$1
bad=0
found=$(mktemp)
trap 'rm -f "$found"' EXIT

# The folders each folder may include, besides itself. A folder missing
# here fails: say where it sits before it grows.
allowed() {
    case $1 in
    api) echo "host cable sim svf db bsdl util" ;;
    host) echo "cable util" ;;
    svf) echo "host cable util" ;;
    cable) echo "sim util" ;;
    sim) echo "bsdl util" ;;
    server) echo "sim util" ;;
    db) echo "bsdl util" ;;
    bsdl) echo "util" ;;
    util) echo "" ;;
    *) echo "?" ;;
    esac
}

for dir in "$vcable"/*/; do
    folder=$(basename "$dir")
    ok=$(allowed "$folder")
    if [ "$ok" = "?" ]; then
        echo "vcable/$folder/: a folder the layer table does not know"
        bad=1
        continue
    fi
    for file in "$dir"*; do
        [ -f "$file" ] || continue
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z_]*/' "$file" | while IFS= read -r line; do
            target=$(printf '%s\n' "$line" | sed 's/^[0-9]*:[^"]*"\([A-Za-z_]*\)\/.*/\1/')
            [ "$target" = "$folder" ] && continue
            case " $ok " in
            *" $target "*) ;;
            *) echo "vcable/$folder/$(basename "$file"):${line%%:*}: includes $target/, which $folder/ may not" ;;
            esac
        done
    done
done >"$found"
if [ -s "$found" ]; then
    cat "$found"
    bad=1
fi
[ $bad -eq 0 ] && echo "vcable/ folders include one another one way only"
exit $bad
