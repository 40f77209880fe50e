#!/usr/bin/env bash
# How long the connection check (连接诊断) takes, in one run with hyperfine, against the virtual iPhone:
# - the whole check with one trusted phone, against Debian's `ideviceinfo -k ProductVersion` on the
#   same phone (one lockdown session, the nearest thing a user would run by hand) as the peer;
# - the whole check with five phones that never answer a session: the run's own 10 s limit is what
#   bounds it.
#   bench/diagnosis_run.sh [preset]   (needs a built tree)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/${1:-default}
bin=$build/bin
probe=$build/tests/diagnosis_probe
scratch=$(mktemp -d)
vi_pid=
cleanup() { [ -n "$vi_pid" ] && kill "$vi_pid" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT

mkdir -p "$scratch/root"
"$bin/virtual-iphone" --socket "$scratch/usbmuxd" --control "$scratch/control" \
    --profile tools/virtual-iphone/profiles/modern-iphone.json > "$scratch/ready" &
vi_pid=$!
for _ in $(seq 100); do grep -q ready "$scratch/ready" 2>/dev/null && break; sleep 0.1; done
export USBMUXD_SOCKET_ADDRESS="UNIX:$scratch/usbmuxd" KELM_SYSTEM_ROOT="$scratch/root" Path="$PWD/$bin"
udid=00008030-0016AB2C3D4E5F01

hyperfine --warmup 2 --runs 15 --export-json "$scratch/one.json" -n "connection check, one phone" "$probe" \
    -n "ideviceinfo -k ProductVersion" "ideviceinfo -u $udid -k ProductVersion" >&2

"$bin/virtual-iphone" --control "$scratch/control" --send "unplug $udid" >/dev/null
for i in 0 1 2 3 4; do
    sed "s/$udid/00008030-0016AB2C3D4E5E0$i/" tools/virtual-iphone/profiles/modern-iphone.json > "$scratch/silent$i.json"
    "$bin/virtual-iphone" --control "$scratch/control" --send "plug $scratch/silent$i.json" >/dev/null
    "$bin/virtual-iphone" --control "$scratch/control" --send "error 00008030-0016AB2C3D4E5E0$i StartSession !silent" >/dev/null
done
hyperfine --runs 3 --export-json "$scratch/silent.json" -n "connection check, five silent phones" "$probe" >&2

python3 - "$scratch/one.json" "$scratch/silent.json" <<'PY'
import json, sys
one = {r['command']: r['median'] for r in json.load(open(sys.argv[1]))['results']}
check, peer = one['connection check, one phone'], one['ideviceinfo -k ProductVersion']
print(f"one trusted phone: connection check {check*1000:.0f} ms, ideviceinfo {peer*1000:.0f} ms, ratio {check/peer:.2f}")
silent = json.load(open(sys.argv[2]))['results'][0]
print(f"five silent phones: connection check median {silent['median']*1000:.0f} ms, max {max(silent['times'])*1000:.0f} ms (limit 10000 ms)")
PY
