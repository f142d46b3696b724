// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Simulated MTD flash and path mapping for tests, demos and people trying the
 * tools. The simulator is a shared library that defines the libc entry points
 * the firmware library calls (open, read, write, lseek, close, ioctl, stat, fstat,
 * flock, fopen, remove, unlink, rename and their 64-bit/fortified variants, and
 * clock_gettime and nanosleep for the virtual clock). Linked into a
 * test executable, or preloaded with LD_PRELOAD, it answers calls on the
 * described device nodes and mapped paths itself and passes every other call
 * through to libc unchanged.
 *
 * Description (text, one directive per line, '#' starts a comment):
 *   map <path> <host path>      exact path; a <path> ending in '/' maps a prefix
 *   device <node> file=<host file> type=<n> size=<n> erase=<n> page=<n> [bad=<b>,<b>...]
 *          [mode=<n>] [readonly=1]
 *                               numbers in C notation (0x.. allowed); type 3 NOR,
 *                               4 NAND or any other number; missing or short backing
 *                               files are created/extended with 0xFF; mode: the node's
 *                               permission bits (default: the backing file's);
 *                               readonly=1: a partition the kernel keeps read-only,
 *                               MEMGETINFO without MTD_WRITEABLE and an open for
 *                               writing refused with EACCES, to root too
 *   fault <op> <nth> <errno> [short=<n>]
 *                               the nth call (1-based, counted from the load over all
 *                               devices) of op fails with errno (a number or a name
 *                               such as EIO), or, with errno 0 and short=, a read or
 *                               write transfers only n bytes; op is one of open close
 *                               lseek read write MEMGETINFO MEMGETBADBLOCK MEMUNLOCK
 *                               MEMERASE MEMLOCK flock. A failing close still releases
 *                               the descriptor, as on Linux. flock is counted over every
 *                               descriptor of the process, simulated or not, and the
 *                               failing call (EINTR included) takes no lock.
 *   powercut <steps> [partial=<bytes>]
 *                               after <steps> flash-changing steps (each MEMERASE and
 *                               each write that programs) the next step is done only
 *                               for its first <bytes> (default 0) and the process ends
 *                               at once with _exit(FLASHSIM_POWER_CUT_STATUS)
 *   counters <host file>        write the counters there at normal exit, one line per
 *                               device: "<node> bytes_read=.. ... block_erases=b0,b1,..",
 *                               and with the virtual clock "clock slept_ns=.."
 *   clock virtual               nanosleep returns at once and CLOCK_MONOTONIC runs ahead
 *                               by what it was asked to sleep (for waits with a deadline);
 *                               other clocks, and sleeps through poll or select, stay real
 * The environment variable FLASHSIM_CONFIG names a description file that is loaded
 * at the first intercepted call (an unreadable or bad one aborts the process rather
 * than let it reach real devices). While a description is loaded, /dev/mtd* nodes
 * that it does not describe do not exist. A device opens only for the access its
 * permission bits give the caller's effective ids (the backing file's owner owns the
 * node; root may read and write any), and stat reports those bits. Device nodes are
 * served through open();
 * fopen() of one fails with EOPNOTSUPP, and a descriptor copied with dup2() is not
 * followed (calls on the copy fail with EBADF).
 */
#ifndef FLASHSIM_H
#define FLASHSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FLASHSIM_POWER_CUT_STATUS 86

#define FLASHSIM_API __attribute__((visibility("default")))

enum flashsim_op {
  FLASHSIM_OP_OPEN,
  FLASHSIM_OP_CLOSE,
  FLASHSIM_OP_LSEEK,
  FLASHSIM_OP_READ,
  FLASHSIM_OP_WRITE,
  FLASHSIM_OP_MEMGETINFO,
  FLASHSIM_OP_MEMGETBADBLOCK,
  FLASHSIM_OP_MEMUNLOCK,
  FLASHSIM_OP_MEMERASE,
  FLASHSIM_OP_MEMLOCK,
  FLASHSIM_OP_FLOCK,
  FLASHSIM_OP_COUNT
};

struct flashsim_counters {
  uint64_t bytes_read;
  uint64_t bytes_programmed;
  uint64_t erases;                   /* erase blocks erased, all blocks */
  uint64_t calls[FLASHSIM_OP_COUNT]; /* calls of each operation on this device */
  uint64_t violations;               /* NAND pages programmed twice between erases */
};

/* Calls the process made through the simulator's entry points, whatever they
 * reached (simulated devices, mapped paths, any other file), since the last load or
 * clear. Each entry point counts under its own name and its 64-bit, fortified and
 * time64 variants; calls that libc makes internally (fopen's own open) are not seen. */
struct flashsim_calls {
  uint64_t open, close, read, write, lseek, ioctl, flock, stat, fopen, remove, rename;
  uint64_t fstat, unlink;
};

/* Replace the whole simulated world (devices, maps, faults, power cut, counters);
 * 0, or -1 with a message on stderr and an empty world. Descriptors still open on
 * the old world's devices answer ENODEV until closed. */
FLASHSIM_API int flashsim_load_file(const char* description_path);
FLASHSIM_API int flashsim_load_text(const char* description);
FLASHSIM_API void flashsim_reset(void);

/* Counters of one device node since the last load or clear; -1 if no such device. */
FLASHSIM_API int flashsim_get_counters(const char* node, struct flashsim_counters* out);
FLASHSIM_API uint64_t flashsim_block_erases(const char* node, uint32_t block);
FLASHSIM_API void flashsim_clear_counters(void); /* device counters and process calls */
FLASHSIM_API void flashsim_get_calls(struct flashsim_calls* out);

/* Fault injection and power cut, as the description's directives, but counted from
 * this call: the nth call of op from now, the step after `steps` more steps.
 * errno_value 0 with short_count >= 0 gives a short transfer (read and write only);
 * flashsim_inject returns -1 for an invalid request. */
FLASHSIM_API int flashsim_inject(enum flashsim_op op, unsigned nth, int errno_value,
                                 long short_count);
FLASHSIM_API void flashsim_power_cut_after(unsigned steps, long partial_bytes);
FLASHSIM_API uint64_t flashsim_steps(void); /* flash-changing steps done since the last load */
/* With "clock virtual": the nanoseconds slept since the load (asked for, less what an
 * interrupted sleep left). */
FLASHSIM_API uint64_t flashsim_slept_ns(void);
/* With "clock virtual": the nth nanosleep from now is ended by a signal, left_ns (at most
 * what it asked) unslept: it fails with EINTR, gives that in its remaining time, and the
 * clock runs on by the part slept. nth 0 disarms. */
FLASHSIM_API void flashsim_interrupt_sleep(unsigned nth, uint64_t left_ns);

#ifdef __cplusplus
}
#endif

#endif /* FLASHSIM_H */
