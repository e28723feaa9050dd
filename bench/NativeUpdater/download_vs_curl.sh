#!/usr/bin/env bash
# A 256 MiB release file from Debian's nginx on 127.0.0.1: download_bench
# (download_release_file, which also checks the size and BLAKE2b-512 of
# what it writes) against `curl -s -o` of the same file, run alternately
# in one loop so both see the same machine load. Each run writes a fresh
# file (the last one is removed before the clock starts). Prints the median
# wall time of each (process start to exit), the ratio (ours / curl), the
# peak resident set of each and the load average.
#
#   bench/NativeUpdater/download_vs_curl.sh [rounds]     (default 11)
#   NATIVE_BUILD=build/x OUT_DIR=/dev/shm bench/NativeUpdater/download_vs_curl.sh
#
# OUT_DIR: where the downloaded files go (default: the scratch folder, on
# the disk of build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup

native=${NATIVE_BUILD:-build/native}
rounds=${1:-11}
mkdir -p build
cmake -S . -B "$native" --preset native >build/download-bench.configure.log 2>&1 ||
    { cat build/download-bench.configure.log; exit 1; }
cmake --build "$native" --target download_bench -j4 >build/download-bench.build.log 2>&1 ||
    { cat build/download-bench.build.log; exit 1; }
ours="$native/bench/NativeUpdater/download_bench"
nginx=$(command -v nginx || echo /usr/sbin/nginx)

scratch=$(mktemp -d "$PWD/build/download-bench.XXXXXX")
nginx_pid=
cleanup() {
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
out=${OUT_DIR:-$scratch}
mkdir -p "$scratch/www"
head -c $((256 << 20)) /dev/urandom >"$scratch/www/release.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=
[[ $(id -u) == 0 ]] && user_line="user root;"
cat >"$scratch/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
$user_line
pid $scratch/nginx.pid;
error_log $scratch/error.log warn;
events { worker_connections 64; }
http {
    client_body_temp_path $scratch/body; proxy_temp_path $scratch/proxy;
    fastcgi_temp_path $scratch/fastcgi; uwsgi_temp_path $scratch/uwsgi; scgi_temp_path $scratch/scgi;
    access_log off;
    sendfile on;
    server { listen 127.0.0.1:$port; root $scratch/www; }
}
EOF
"$nginx" -p "$scratch" -c "$scratch/nginx.conf" -e "$scratch/error.log" &
nginx_pid=$!
for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.05
done

size=$(stat -c %s "$scratch/www/release.bin")
hash=$(b2sum "$scratch/www/release.bin" | cut -d' ' -f1)
echo "== 256 MiB from nginx on 127.0.0.1, $rounds rounds, files to $out"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$rounds" "$ours" "http://127.0.0.1:$port/release.bin" "$out" "$size" "$hash" <<'PY'
import os, statistics, subprocess, sys, time
rounds, ours, url, out, size, digest = sys.argv[1:]
rounds = int(rounds)
timer = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
commands = {
    "curl -s -o": ["curl", "-s", "-o", f"{out}/curl.bin", url],
    "download_bench": [ours, url, f"{out}/ours.bin", size, digest],
}
targets = {"curl -s -o": f"{out}/curl.bin", "download_bench": f"{out}/ours.bin"}
times = {name: [] for name in commands}
peaks = {name: [] for name in commands}
def run(name):
    for target in targets.values():
        if os.path.exists(target):
            os.remove(target)
    command = commands[name]
    if timer:
        command = [timer, "-f", "%M"] + command
    start = time.perf_counter()
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    times[name].append(time.perf_counter() - start)
    if timer:
        peaks[name].append(int(done.stderr.strip().splitlines()[-1]))
    elif name == "download_bench":
        peaks[name].append(int(done.stdout.split()[1]))
    if os.path.getsize(targets[name]) != int(size):
        sys.exit(f"{name} wrote {os.path.getsize(targets[name])} bytes, not {size}")
for name in commands:  # warm the page cache, both binaries and the disk
    run(name)
    times[name].clear()
    peaks[name].clear()
for i in range(rounds):
    order = list(commands) if i % 2 == 0 else list(reversed(list(commands)))
    for name in order:
        run(name)
med = {name: statistics.median(t) * 1000 for name, t in times.items()}
for name, ms in med.items():
    peak = f"peak RSS {max(peaks[name])} kB" if peaks[name] else "peak RSS not measured"
    print(f"{name:15} median {ms:7.1f} ms  (min {min(times[name]) * 1000:.1f}, "
          f"max {max(times[name]) * 1000:.1f})  {peak}")
ratio = med["download_bench"] / med["curl -s -o"]
print(f"ratio download_bench / curl: {ratio:.2f} (goal: at most 1.10)")
if peaks["download_bench"]:
    kb = max(peaks["download_bench"])
    print(f"download_bench peak RSS {kb} kB (goal: under {16 * 1024} kB)")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
