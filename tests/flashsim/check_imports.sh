#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# check_imports.sh NM LIBRARY SIMULATOR
# Fails when LIBRARY imports a file-, descriptor- or ioctl-level libc function, or a
# clock or sleep call, that the SIMULATOR library does not define: such a call would
# bypass the simulated flash, the path maps or the virtual clock in every test.
set -eu
nm=$1 lib=$2 sim=$3

# Functions that take a path or a descriptor (stream functions on a FILE* are fine:
# the stream was opened through a mapped fopen).
pattern='^(__)?(open|openat|creat|read|readv|pread|preadv|write|writev|pwrite|pwritev|lseek|llseek|close|close_range|ioctl|stat|lstat|fstat|fstatat|newfstatat|statx|xstat|fxstat|lxstat|fxstatat|access|faccessat|euidaccess|eaccess|fopen|freopen|fdopen|remove|rename|renameat|renameat2|unlink|unlinkat|truncate|ftruncate|fsync|fdatasync|syncfs|mmap|dup|dup2|dup3|fcntl|flock|mkdir|rmdir|opendir|realpath|readlink|chmod|fchmod|chown|mknod|tmpfile|mkstemp|statfs|fstatfs|clock_gettime|clock_nanosleep|nanosleep)(64)?(_2|_chk|_time64)?$'

# The pattern itself: these must be caught, and these must not.
for name in open64 __open64_2 openat64 __read_chk pread64 fstat64 __xstat64 __fxstat64 \
            __ioctl_time64 __stat64_time64 fopen64 freopen64 dup2 fcntl64 flock unlink \
            clock_gettime __clock_gettime64 nanosleep __nanosleep64; do
  echo "$name" | grep -Eq "$pattern" || { echo "pattern misses $name" >&2; exit 1; }
done
for name in fclose fgets fprintf fwrite perror strerror printf puts malloc; do
  if echo "$name" | grep -Eq "$pattern"; then echo "pattern catches $name" >&2; exit 1; fi
done

imports=$("$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
defined=$("$nm" -D --defined-only "$sim" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
[ -n "$imports" ] || { echo "no imports read from $lib" >&2; exit 1; }

checked=0 missing=""
for name in $(echo "$imports" | grep -E "$pattern" || true); do
  checked=$((checked + 1))
  echo "$defined" | grep -x "$name" >/dev/null || missing="$missing $name"
done
if [ -n "$missing" ]; then
  echo "imported by $(basename "$lib") but not simulated:$missing" >&2
  exit 1
fi
# The library opens its flash devices: no such import at all means nm read nothing useful.
[ "$checked" -gt 0 ] || { echo "no file or ioctl imports found in $lib" >&2; exit 1; }
echo "$checked file, ioctl and clock imports, all simulated:" $(echo "$imports" | grep -E "$pattern")
