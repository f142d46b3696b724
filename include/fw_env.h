// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Boot-loader environment access: the exported commands and data of
 * libcmpiIPMI_RecordLogProvider.so.
 *
 * Every command reads "/etc/fw_env.config" anew (a regular file, at most its
 * first 64 KiB; a copy reaching past 2 GiB is refused), loads the environment
 * from flash (falling back to the built-in default when no stored copy passes
 * its CRC) and frees everything it allocated before it returns.
 *
 * Output: results go to standard output, each failure is one line on
 * standard error. A command never keeps or changes the caller's strings.
 *
 * Threads: the commands of one process are serialised by a mutex of the
 * library, taken before the configuration is read and released after the
 * write and the lock's release; a command called while another thread's command runs waits for it.
 * The value that fw_getenv returns lives in one buffer of the library: it stays
 * valid until the next call of fw_getenv in any thread, so a program that looks
 * variables up from several threads copies each value before another thread may
 * call fw_getenv. The commands are not async-signal-safe: never call one from a
 * signal handler.
 *
 * Processes: each command holds an advisory lock (flock) on the device node of
 * the first configured copy, from after it has read the configuration to the end
 * of its write (the node opened read-only), shared for fw_getenv and fw_printenv,
 * exclusive for fw_setenv and fw_setenv_batch: a reader waits for another process's writer, a
 * writer for any other command, each for at most 10 seconds (a signal does not end the wait). So
 * the commands of every program that uses this library with the same first node, or takes the same
 * lock on it, are serialised. When the lock is not had in time, or cannot be taken, the command
 * prints "Cannot lock NODE: REASON" (errno EWOULDBLOCK after the wait) and fails before it loads
 * anything.
 */
#ifndef FW_ENV_H
#define FW_ENV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Looks up one variable (NAME, or NAME followed by '='). Returns its value, or
 * NULL when the variable is not defined, the environment could not be loaded,
 * the list is damaged, or memory for the copy could not be had. The text lives
 * in a buffer owned by the library: do not free or change it; it stays valid
 * until the next call of fw_getenv in any thread (other commands leave it
 * alone); copy it to keep it longer. Does not set errno.
 */
char* fw_getenv(const char* name);

/*
 * Prints variables on standard output, in the form of a program's arguments
 * (argc >= 1; argv[0] is not looked at): no further argument prints every variable;
 * names print "name=value" each; "-n NAME" prints the value alone.
 * Returns 0, or -1 when anything failed or a named variable is not defined.
 */
int fw_printenv(int argc, char* argv[]);

/*
 * Sets or deletes one variable and writes the environment back to flash:
 * argv[1] is the name, argv[2..argc-1] the parts of the new value, joined by
 * single blanks; no value deletes the variable. Returns 0 when the
 * environment was written, else -1 (errno EINVAL for a missing name, a
 * damaged list or two configured copies of different sizes, EROFS for the
 * protected "serial#" once it exists). Nothing reaches flash unless the whole
 * change fits.
 */
int fw_setenv(int argc, char* argv[]);

/* One change of a batch: NAME gets VALUE, or is deleted when VALUE is NULL. */
struct fw_env_change {
  const char* name;
  const char* value;
};

/*
 * Applies COUNT changes, in order, to the loaded environment by the rules of
 * fw_setenv (each change sees the ones before it; "serial#" is protected once
 * it exists) and writes the environment back once. All or nothing: when any
 * change is refused, nothing is written. Returns 0 when the environment was
 * written, else -1 with errno as fw_setenv sets it (EINVAL also for no changes
 * or a NULL name). When FAILED is not NULL it receives the index of the
 * refused change, or COUNT when the failure was not one change's (loading,
 * writing) and on success.
 */
int fw_setenv_batch(const struct fw_env_change* changes, size_t count, size_t* failed);

/*
 * The built-in default environment: NUL-separated name=value entries and a
 * closing NUL, default_environment_size bytes in all. Both are writable and
 * read afresh by every load, so a caller may install its own defaults before
 * the first command; no command runs while they are changed.
 */
/* NOLINTBEGIN(bugprone-dynamic-static-initializers): declarations, not definitions */
extern char default_environment[];
extern uint32_t default_environment_size;
/* NOLINTEND(bugprone-dynamic-static-initializers) */

#ifdef __cplusplus
}
#endif

#endif /* FW_ENV_H */
