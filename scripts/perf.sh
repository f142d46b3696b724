#!/usr/bin/env bash
# Performance and footprint report of the environment module and the library.
#
#   bash scripts/perf.sh [--quick]
#
# Builds what it needs under build/perf-*, then prints, as tables:
#   1. flash work per command from the simulator's counters (and runs the floor tests),
#   2. CPU time of fw_getenv and fw_printenv against the read-and-CRC floor, the
#      growth with image size and with the number of variables,
#   3. peak heap of each command,
#   4. the armhf library and tools at -Os and -O2: stripped sizes, sections, NEEDED,
#      exports, load-time code, the largest symbols.
# Absolute times depend on the machine and its load; compare the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

min_time=0.2
repetitions=5
if [[ "${1:-}" == "--quick" ]]; then
  min_time=0.05
  repetitions=3
fi

log=$(mktemp -d "${TMPDIR:-/tmp}/rlp-perf.XXXXXX")
trap 'rm -rf "$log"' EXIT

build() {  # build <dir> <build type> <extra cmake args...>
  local dir=$1 type=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DRLP_WERROR=ON "$@" \
    >"$log/cmake.txt" 2>&1 || { cat "$log/cmake.txt"; exit 1; }
  ninja -C "$dir" >"$log/ninja.txt" 2>&1 || { cat "$log/ninja.txt"; exit 1; }
}

heading() { printf '\n## %s\n\n' "$*"; }

o2=(-DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG")
native=build/perf-native        # -O2, with tests and the benchmark
native_os=build/perf-native-os  # -Os library, swapped under the -O2 benchmark
armhf_os=build/perf-armhf-os
armhf_o2=build/perf-armhf-o2
build "$native" Release "${o2[@]}"
build "$native_os" MinSizeRel -DRLP_BUILD_TESTS=OFF
build "$armhf_os" MinSizeRel -DRLP_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake"
build "$armhf_o2" Release "${o2[@]}" -DRLP_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake"

export RLP_TEST_TMP="$log"
bench=$native/bench/fw_env_bench

heading "Machine"
printf '%s\n' "date:     $(date -u +%Y-%m-%dT%H:%MZ)"
printf '%s\n' "cpu:      $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
printf '%s\n' "nproc:    $(nproc)"
printf '%s\n' "load:     $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "kernel:   $(uname -sr)"
printf '%s\n' "compiler: $(g++ --version | head -1); $(arm-linux-gnueabihf-g++ --version | head -1)"
printf '%s\n' "commit:   $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- bootenv provider include || echo ' (with local changes)')"

heading "1. Flash work per command (simulated devices; counters summed over the copies)"
echo "NOR: 64 KiB erase blocks; NAND: 128 KiB erase blocks, 2 KiB pages; image at offset 0;"
echo "nor2/nand2 = two copies. read/programmed in bytes, erases in erase blocks, ioctls ="
echo "MEMGETINFO+MEMGETBADBLOCK+MEMUNLOCK+MEMERASE+MEMLOCK, reads/writes = calls."
echo
"$bench" --flash-work
echo
if (cd "$native" && ctest -R 'FlashWork' >"$log/flashwork.txt" 2>&1); then
  echo "floor tests (tests/flashwork): $(grep -m1 'tests passed' "$log/flashwork.txt")"
else
  echo "floor tests (tests/flashwork): FAILED"
  cat "$log/flashwork.txt"
fi

"$bench" --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$log/bench.json" --benchmark_out_format=json >/dev/null 2>"$log/bench.err" ||
  { cat "$log/bench.err"; exit 1; }
# The same benchmark binary with only the library swapped for its -Os build.
LD_LIBRARY_PATH="$root/$native_os" "$bench" --benchmark_filter='^size/(nor1|nand2)/(getenv|printenv|setenv)/' \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$log/bench-os.json" --benchmark_out_format=json >/dev/null 2>"$log/bench.err" ||
  { cat "$log/bench.err"; exit 1; }

python3 - "$log/bench.json" "$log/bench-os.json" <<'EOF'
import json, sys

def medians(path):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["name"].rsplit("_median", 1)[0]] = b
    return out

runs = medians(sys.argv[1])
runs_os = medians(sys.argv[2])

def key(sweep, layout, cmd, size, nvars):
    return f"{sweep}/{layout}/{cmd}/size:{size}/vars:{nvars}"

def fit(xs, ys):
    """Least squares time = a + b*x; returns a, b and the largest relative residual."""
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    a = my - b * mx
    worst = max(abs(a + b * x - y) / y for x, y in zip(xs, ys))
    return a, b, worst

def us(b):
    return b["cpu_time"]  # benchmarks report in microseconds

sizes = [4096, 16384, 65536, 262144, 1048576]
layouts = ["nor1", "nor2", "nand1", "nand2"]
def kib(n): return f"{n // 1024} KiB"

print("\n## 2. CPU time against the floor (median of repetitions, microseconds)\n")
print("floor = open each copy, MEMGETINFO, the same reads, zlib crc32 over the same bytes;")
print("printenv's floor also writes the listing's bytes to stdout (/dev/null) in one call.")
print("40 variables (about 1.6 KiB of list); getenv looks up the last one.\n")
print(f"{'layout':6} {'image':>9} | {'getenv':>8} {'floor':>8} {'ratio':>5} | "
      f"{'printenv':>8} {'floor':>8} {'ratio':>5}")
for layout in layouts:
    for size in sizes:
        row = f"{layout:6} {kib(size):>9} |"
        for cmd in ("getenv", "printenv"):
            c = runs[key("size", layout, cmd, size, 40)]
            f = runs[key("size", layout, "floor_" + cmd, size, 40)]
            row += f" {us(c):8.1f} {us(f):8.1f} {us(c) / us(f):5.2f} |"
        print(row.rstrip("|"))

print("\nGrowth with image size: least-squares fit time = fixed + per_byte * size over")
print("4 KiB..1 MiB; worst = the largest deviation of a measurement from the line.\n")
print(f"{'benchmark':24} {'fixed (us)':>10} {'per byte (ns)':>13} {'worst':>6}")
for layout in layouts:
    for cmd in ("getenv", "floor_getenv", "printenv", "floor_printenv", "setenv"):
        a, b, worst = fit(sizes, [us(runs[key("size", layout, cmd, s, 40)]) for s in sizes])
        print(f"{layout + '/' + cmd:24} {a:10.1f} {b * 1000:13.3f} {worst * 100:5.0f}%")

counts = [4, 40, 400, 4000]
print("\nGrowth with the number of variables (256 KiB image; getenv looks up the last;")
print("fit time = fixed + per_var * count):\n")
print(f"{'layout':6} {'command':15} " + " ".join(f"{n:>8}" for n in counts) +
      f" {'per var (ns)':>12} {'worst':>6}")
for layout in ("nor1", "nand2"):
    for cmd in ("getenv", "floor_getenv", "printenv", "floor_printenv", "setenv"):
        t = [us(runs[key("vars", layout, cmd, 262144, n)]) for n in counts]
        a, b, worst = fit(counts, t)
        print(f"{layout:6} {cmd:15} " + " ".join(f"{x:8.1f}" for x in t) +
              f" {b * 1000:12.1f} {worst * 100:5.0f}%")

print("\n## 3. Peak heap per command (bytes, one call, counting allocator)\n")
print("image = image size x copies (the design's load buffers); other = peak - image.\n")
print(f"{'layout':6} {'image':>9} | {'getenv':>8} {'other':>6} | {'printenv':>8} {'other':>6} | "
      f"{'setenv':>8} {'other':>7}")
for layout in layouts:
    for size in sizes:
        row = f"{layout:6} {kib(size):>9} |"
        for cmd, w in (("getenv", 6), ("printenv", 6), ("setenv", 7)):
            b = runs[key("size", layout, cmd, size, 40)]
            peak, image = int(b["peak_heap"]), int(b["image_bytes"])
            row += f" {peak:8d} {peak - image:{w}d} |"
        print(row.rstrip("|"))
print("\nsetenv's other = the read-back buffer of the erase blocks the image touches when the")
print("image does not cover them whole (64 KiB NOR, 128 KiB NAND blocks).")

print("\n## 4a. -Os against -O2, native (median microseconds; ratio = -Os / -O2)\n")
print(f"{'benchmark':34} {'-O2':>9} {'-Os':>9} {'ratio':>6}")
for name in sorted(runs_os):
    if name in runs:
        a, b = us(runs[name]), us(runs_os[name])
        short = name.replace("/vars:40", "")
        print(f"{short:34} {a:9.1f} {b:9.1f} {b / a:6.2f}")
EOF

heading "4b. Footprint of the armhf build"
python3 - "$armhf_os" "$armhf_o2" <<'EOF'
import os, re, subprocess, sys, tempfile

def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout

def stripped_size(path):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "s")
        run("arm-linux-gnueabihf-strip", "-o", out, path)
        return os.path.getsize(out), out, run("arm-linux-gnueabihf-size", "-A", out)

def sections(size_a):
    got = {}
    for line in size_a.splitlines():
        m = re.match(r"(\.\S+)\s+(\d+)", line)
        if m:
            got[m.group(1)] = int(m.group(2))
    return got

builds = {"-Os": sys.argv[1], "-O2": sys.argv[2]}
files = {"library": "libcmpiIPMI_RecordLogProvider.so",
         "fw_printenv": "tools/fw_env/fw_printenv", "fw_setenv": "tools/fw_env/fw_setenv"}
print(f"{'file':12} {'flags':5} {'stripped':>9} {'.text':>7} {'.rodata':>8} {'.data':>6} {'.bss':>5}")
for label, rel in files.items():
    for flags, d in builds.items():
        size, _, size_a = stripped_size(os.path.join(d, rel))
        s = sections(size_a)
        print(f"{label:12} {flags:5} {size:9d} {s.get('.text', 0):7d} {s.get('.rodata', 0):8d} "
              f"{s.get('.data', 0):6d} {s.get('.bss', 0):5d}")

lib = os.path.join(builds["-Os"], files["library"])
dyn = run("arm-linux-gnueabihf-readelf", "-d", "-W", lib)
print("\nlibrary (-Os):")
print("  NEEDED:   " + ", ".join(re.findall(r"\(NEEDED\).*\[(.*)\]", dyn)))
syms = run("arm-linux-gnueabihf-readelf", "--dyn-syms", "-W", lib)
exports = sorted({l.split()[-1] for l in syms.splitlines()
                  if re.search(r"\s(GLOBAL|WEAK)\s+DEFAULT\s+\d+\s", l)})
print(f"  exports ({len(exports)}): " + ", ".join(exports))
secs = run("arm-linux-gnueabihf-readelf", "-S", "-W", lib)
init = re.search(r"\.init_array\s+\S+\s+\S+\s+\S+\s+(\S+)", secs)
entries = int(init.group(1), 16) // 4 if init else 0
ctors = [l for l in run("arm-linux-gnueabihf-nm", lib).splitlines() if "_GLOBAL__sub_I" in l]
print(f"  load-time code: .init_array entries = {entries} (1 = crtbeginS frame_dummy only), "
      f"static constructors = {len(ctors)}, DT_INIT = "
      f"{'_init of crti (empty)' if '(INIT)' in dyn else 'none'}")
print("\nlargest symbols of the library (-Os, bytes):")
nm = run("arm-linux-gnueabihf-nm", "-S", "--size-sort", "-C", lib).splitlines()
for line in nm[-12:][::-1]:
    parts = line.split(maxsplit=3)
    print(f"  {int(parts[1], 16):6d} {parts[2]} {parts[3]}")
text_by_unit = {}
for line in nm:
    parts = line.split(maxsplit=3)
    if parts[2].lower() in "tw":
        name = parts[3]
        if "bootenv" in name or name.startswith("fw_"):
            unit = "bootenv"
        elif "IPMI" in name or "RecordLog" in name or "anonymous" in name:
            unit = "provider"
        else:
            unit = "C runtime"
        text_by_unit[unit] = text_by_unit.get(unit, 0) + int(parts[1], 16)
print("code by subsystem (bytes of function symbols): " +
      ", ".join(f"{k} {v}" for k, v in sorted(text_by_unit.items())))
EOF
