#!/usr/bin/env bash
# Start-up time of the program, from process start to the main window's first paint, with hyperfine,
# in one run for two homes: one whose settings file holds all four settings (colour, border and switch
# read and applied) and one whose file holds only the finished first run (the other settings at their
# defaults), beside a bare Qt window (bench/bare_window.cpp: 980x540, one Chinese label, ended the same
# way) and the same window with the libraries the program must load (bare_window_linked). The 500 ms
# of deliberate waits of the creation sequence are subtracted, and what remains is given as a ratio
# to the bare window's start-up in the same run (and to the one with the libraries).
#   bench/startup.sh [preset]   (needs a built tree; runs offscreen)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/${1:-default}/bin
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
settings() { # home, content (UTF-8, written as GBK)
    mkdir -p "$1/Documents"
    printf "$2" | iconv -f UTF-8 -t CP936 > "$1/Documents/Kelm助手_用户配置.ini"
}
settings "$scratch/full" '[初次打开]\r\n是否=1\r\n[保存连接记录]\r\n开关=0\r\n[主题颜色]\r\n颜色=16746496\r\n[软件边框]\r\n边框=2\r\n'
settings "$scratch/minimal" '[初次打开]\r\n是否=1\r\n'
run() { echo "HOME=$scratch/$1 XDG_CONFIG_HOME=$scratch/$1/.config XDG_DATA_HOME=$scratch/$1/.local/share $bin/startup_probe"; }
hyperfine --warmup 3 --runs 20 --export-json "$scratch/startup.json" -n "all settings" "$(run full)" \
    -n "first run only" "$(run minimal)" -n "bare window" "HOME=$scratch/minimal $bin/bare_window" \
    -n "bare window with the libraries" "HOME=$scratch/minimal $bin/bare_window_linked" >&2
python3 - "$scratch/startup.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
bare = results.pop("bare window")
linked = results.pop("bare window with the libraries")
floor = bare["median"] * 1000
linkedFloor = linked["median"] * 1000
cpu = lambda r: (r["user"] + r["system"]) * 1000
print(f"bare window: start-up to first paint, median {floor:.1f} ms (min {bare['min']*1000:.1f}, max {bare['max']*1000:.1f}), "
      f"CPU {cpu(bare):.1f} ms")
print(f"bare window with the libraries: median {linkedFloor:.1f} ms, CPU {cpu(linked):.1f} ms")
for name, r in results.items():
    beyond = r["median"] * 1000 - 500
    print(f"{name}: start-up to first paint, median {r['median']*1000:.1f} ms, minus 500 ms of waits: "
          f"{beyond:.1f} ms = {beyond / floor:.2f}x the bare window ({beyond / linkedFloor:.2f}x with the libraries); "
          f"CPU {cpu(r):.1f} ms = {cpu(r) / cpu(bare):.2f}x")
PY
