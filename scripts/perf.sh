#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Performance and footprint of the environment module and the library, as one page.
#
#   bash scripts/perf.sh [--quick] [--page | --page-dir DIR] [--note TEXT] [--keep DIR]
#
# Builds what it needs under build/perf-*, measures, and renders the page with
# scripts/perf_page.py:
#   1. flash work per command from the simulator's counters (and runs the floor tests),
#   2. CPU time of fw_getenv and fw_printenv against a bare, a full and a lock floor, measured
#      round by round in one run (bench/fw_env_floors), and the cost per byte,
#   3. callgrind instruction counts of each command and floor,
#   4. system calls per command (strace, with the simulator's counters),
#   5. setenv and the growth with the number of variables, 6. peak heap,
#   7. -Os against -O2, 8. the armhf footprint, 9. fw_envcheck against fw_printenv.
# Without an option the page goes to standard output. --page writes docs/performance.md
# and its plots docs/perf/*.svg; --page-dir DIR writes DIR/performance.md and DIR/*.svg.
# --note adds TEXT under the page's title; --keep DIR keeps the raw results there (for
# scripts/perf_page.py DIR to render again). --quick: fewer rounds and repetitions
# (noisier). Timings depend on the machine and its load; compare the ratios measured in
# one run, and the figures that do not drift.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

min_time=0.2
repetitions=5
rounds_args=()
page_md=""
svg_dir=""
svg_link=""
note=""
keep=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) min_time=0.05; repetitions=3; rounds_args=(--quick) ;;
    --page) page_md=docs/performance.md; svg_dir=docs/perf; svg_link=perf ;;
    --page-dir)
      [[ $# -ge 2 ]] || { echo "--page-dir needs a folder" >&2; exit 2; }
      page_md=$2/performance.md; svg_dir=$2; svg_link=.; shift ;;
    --note)
      [[ $# -ge 2 ]] || { echo "--note needs a text" >&2; exit 2; }
      note=$2; shift ;;
    --keep)
      [[ $# -ge 2 ]] || { echo "--keep needs a folder" >&2; exit 2; }
      keep=$2; shift ;;
    *) echo "usage: bash scripts/perf.sh [--quick] [--page | --page-dir DIR] [--note TEXT]" \
         "[--keep DIR]" >&2
       exit 2 ;;
  esac
  shift
done

# What the test suite needs (compilers, valgrind, strace, the armhf sysroot), and gnuplot
# for the plots; each only when missing.
bash scripts/deps.sh test >&2
bash scripts/deps.sh packages gnuplot-nox >&2

log=$(mktemp -d "${TMPDIR:-/tmp}/rlp-perf.XXXXXX")
trap 'rm -rf "$log"' EXIT
res=$log/results
mkdir -p "$res/callgrind" "$res/strace" "$log/tmp"

build() {  # build <dir> <build type> <extra cmake args...>
  local dir=$1 type=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DRLP_WERROR=ON "$@" \
    >"$log/cmake.txt" 2>&1 || { cat "$log/cmake.txt"; exit 1; }
  ninja -C "$dir" >"$log/ninja.txt" 2>&1 || { cat "$log/ninja.txt"; exit 1; }
}
progress() { printf '%s\n' "perf.sh: $*" >&2; }

o2=(-DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG")
native=build/perf-native        # -O2, with tests and the benchmarks
native_os=build/perf-native-os  # -Os library, swapped under the -O2 benchmark
armhf_os=build/perf-armhf-os
armhf_o2=build/perf-armhf-o2
progress "building"
build "$native" Release "${o2[@]}"
build "$native_os" MinSizeRel -DRLP_BUILD_TESTS=OFF
build "$armhf_os" MinSizeRel -DRLP_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake"
build "$armhf_o2" Release "${o2[@]}" -DRLP_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake"

export RLP_TEST_TMP=$log/tmp
bench=$native/bench/fw_env_bench
floors=$native/bench/fw_env_floors
layouts=(nor1 nor2 nand1 nand2)
sizes=(4096 16384 65536 262144 1048576)

{
  printf '%s\n' "date:     $(date -u +%Y-%m-%dT%H:%MZ)"
  printf '%s\n' "cpu:      $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
  printf '%s\n' "nproc:    $(nproc)"
  printf '%s\n' "load:     $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min, before the timings)"
  printf '%s\n' "kernel:   $(uname -sr)"
  printf '%s\n' "compiler: $(g++ --version | head -1); $(arm-linux-gnueabihf-g++ --version | head -1)"
  if commit=$(git rev-parse --short HEAD 2>/dev/null); then
    git diff --quiet HEAD -- bootenv provider include bench || commit+=" (with local changes)"
  else
    commit="none: not a git checkout"
  fi
  printf '%s\n' "commit:   $commit"
} >"$res/machine.txt"

progress "flash work"
"$bench" --flash-work >"$res/flashwork.txt"
if (cd "$native" && ctest -R 'FlashWork' >"$log/flashwork.txt" 2>&1); then
  grep -m1 'tests passed' "$log/flashwork.txt" >"$res/flashwork-tests.txt"
else
  echo "FAILED" >"$res/flashwork-tests.txt"
  cat "$log/flashwork.txt" >&2
fi

progress "timing against the floors, round by round"
"$floors" --rounds "${rounds_args[@]}" >"$res/rounds.txt"
# The same again with only the library swapped for its -Os build: the floors do not
# change, so the two runs' ratios to them compare -Os with -O2 free of drift.
for layout in nor1 nand2; do
  LD_LIBRARY_PATH="$root/$native_os" "$floors" --rounds "${rounds_args[@]}" --layout "$layout"
done >"$res/rounds-os.txt"
printf '%s\n' "load:     $(cut -d' ' -f1-3 /proc/loadavg) (after the one-run timings)" >>"$res/machine.txt"

progress "instruction counts (callgrind) and system calls (strace)"
for layout in "${layouts[@]}"; do
  for size in "${sizes[@]}"; do
    mkdir -p "$res/callgrind/$layout-$size"
    printf '%s\n' "$layout $size"
  done
done | xargs -P "$(( $(nproc) > 8 ? 8 : $(nproc) ))" -L 1 bash -c '
  valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$0/callgrind/$2-$3/cg.out" "$1" --once "$2" "$3" \
    >/dev/null 2>"$0/callgrind/$2-$3/valgrind.txt" || { cat "$0/callgrind/$2-$3/valgrind.txt"; exit 1; }
  strace -f -y -s 64 -o "$0/strace/$2-$3.strace" "$1" --once "$2" "$3" --default-heap \
    >"$0/strace/$2-$3.report"' "$res" "$floors"

progress "Google Benchmark: setenv, variables, heap, -Os"
filter='^(size/[a-z0-9]+/(getenv|printenv|setenv)/|vars/)'
"$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$res/bench.json" --benchmark_out_format=json >/dev/null 2>"$log/bench.err" ||
  { cat "$log/bench.err"; exit 1; }
# The same benchmark binary with only the library swapped for its -Os build.
LD_LIBRARY_PATH="$root/$native_os" "$bench" --benchmark_filter='^size/(nor1|nand2)/setenv/' \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$res/bench-os.json" --benchmark_out_format=json >/dev/null 2>"$log/bench.err" ||
  { cat "$log/bench.err"; exit 1; }

progress "footprint"
python3 - "$armhf_os" "$armhf_o2" >"$res/footprint.txt" <<'EOF'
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

progress "fw_envcheck against fw_printenv"
python3 - "$native" "$log/envcheck" >"$res/envcheck.txt" <<'EOF'
# Both tools on the same simulated copies: the simulator's device counters, the system calls
# (strace -c of the tool's own process) and the median wall time of a run, process start
# included, of 41 runs each.
import os, statistics, subprocess, sys, time

build, work = sys.argv[1], sys.argv[2]
sim = os.path.join(build, "platform/flashsim/libflashsim.so")
tools = {"fw_printenv": [os.path.join(build, "tools/fw_env/fw_printenv")],
         "fw_envcheck": [os.path.join(build, "tools/fw_envcheck/fw_envcheck")],
         "fw_envcheck --json": [os.path.join(build, "tools/fw_envcheck/fw_envcheck"), "--json"]}
setenv = os.path.join(build, "tools/fw_env/fw_setenv")
layouts = {
    # the AST2600's pair: two 64 KiB copies in one 128 KiB NOR partition of 4 KiB sectors
    "ast-pair": (["device /dev/mtd1 file={w}/mtd1.img type=3 size=0x20000 erase=0x1000"],
                 "/dev/mtd1 0x0 0x10000 0x1000 0x10\n/dev/mtd1 0x10000 0x10000 0x1000 0x10\n"),
    # two NAND copies of 128 KiB, three blocks reserved each, a bad block in copy 0's range
    "nand-pair": (["device /dev/mtd3 file={w}/mtd3.img type=4 size=0x100000 erase=0x20000 "
                   "page=0x800 bad=1",
                   "device /dev/mtd4 file={w}/mtd4.img type=4 size=0x100000 erase=0x20000 "
                   "page=0x800"],
                  "/dev/mtd3 0x0 0x20000 0x20000 3\n/dev/mtd4 0x0 0x20000 0x20000 3\n"),
}


def world(name, degraded):
    w = os.path.join(work, name + ("-degraded" if degraded else ""))
    os.makedirs(w, exist_ok=True)
    devices, config = layouts[name]
    with open(f"{w}/fw_env.config", "w") as f:
        f.write(config)
    desc = f"{w}/world.desc"
    with open(desc, "w") as f:
        f.write(f"map /etc/fw_env.config {w}/fw_env.config\ncounters {w}/counters.txt\n" +
                "\n".join(d.format(w=w) for d in devices) + "\n")
    env = dict(os.environ, LD_PRELOAD=sim, FLASHSIM_CONFIG=desc)
    for value in ("1", "2"):  # both copies valid, copy 0 current
        subprocess.run([setenv, "perf", value], env=env, check=True, capture_output=True)
    if degraded:  # copy 0, the current one, torn in its second half: copy 1 is loaded
        image = sorted(p for p in os.listdir(w) if p.endswith(".img"))[0]
        with open(f"{w}/{image}", "r+b") as f:
            f.seek(0x8000)
            f.write(b"\x00" * 0x100)
    return w, desc, env


def counters(w):
    totals = {}
    for line in open(f"{w}/counters.txt"):
        for word in line.split()[1:]:
            key, _, value = word.partition("=")
            if key != "block_erases" and value.isdigit():
                totals[key] = totals.get(key, 0) + int(value)
    return totals


def syscalls(desc, command):
    """The calls strace -c counts in the tool's own process (its summary's total)."""
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-qq", "-c", "-o", out, "-E", f"LD_PRELOAD={sim}",
                    "-E", f"FLASHSIM_CONFIG={desc}"] + command, check=False, capture_output=True)
    for line in open(out):
        words = line.split()  # % time, seconds, usecs/call, calls, [errors,] total
        if words[-1:] == ["total"] and len(words) >= 5:
            return int(words[3])
    return -1


print(f"{'layout':18} {'command':19} {'exit':>4} {'read':>5} {'bytes read':>10} {'GETINFO':>7} "
      f"{'BADBLOCK':>8} {'open':>4} {'flock':>5} {'syscalls':>8} {'ms':>6}")
for name in layouts:
    for degraded in (False, True):
        w, desc, env = world(name, degraded)
        for label, command in tools.items():
            status = subprocess.run(command, env=env, capture_output=True).returncode
            c = counters(w)
            times = []
            for _ in range(41):
                start = time.perf_counter()
                subprocess.run(command, env=env, capture_output=True)
                times.append((time.perf_counter() - start) * 1000)
            print(f"{name + (' degraded' if degraded else ''):18} {label:19} {status:4d} "
                  f"{c.get('read', 0):5d} {c.get('bytes_read', 0):10d} "
                  f"{c.get('MEMGETINFO', 0):7d} {c.get('MEMGETBADBLOCK', 0):8d} "
                  f"{c.get('open', 0):4d} {c.get('flock', 0):5d} {syscalls(desc, command):8d} "
                  f"{statistics.median(times):6.2f}")
EOF

if [[ -n "$keep" ]]; then
  rm -rf "$keep"
  mkdir -p "$(dirname "$keep")"
  cp -r "$res" "$keep"
fi
progress "rendering"
render=(python3 "$root/scripts/perf_page.py" "$res" --note "$note")
if [[ -n "$page_md" ]]; then
  mkdir -p "$(dirname "$page_md")" "$svg_dir"
  "${render[@]}" --svg-dir "$svg_dir" --svg-link "$svg_link" >"$page_md.new"
  mv "$page_md.new" "$page_md"
  progress "wrote $page_md and $svg_dir/{getenv,printenv}.svg"
else
  "${render[@]}"
fi
