// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Stand-in for the BMC firmware's SEL management library, for development
 * machines, tests and demos. It keeps a SEL of figures only (capacity, record
 * count, enabled state) in a state directory, so the state survives between
 * processes:
 *
 *   RLP_SEL_STATE_DIR   the directory; there is no default. It must be a directory
 *                       (not a symlink), owned by the effective user or by root, and
 *                       writable by its owner alone. The variable is ignored in a
 *                       process whose privileges differ from its caller's
 *                       (secure_getenv).
 *   <dir>/state         "key=value" lines, read on every call (its first 4096 bytes);
 *                       a missing file or key takes the default:
 *                         max_records=512       UtilSelGetMaxNumberRecord
 *                         current_records=0     UtilSelGetCurrentNumberRecord
 *                         log_enabled=2         UtilSelGetLogEnabled (CIM EnabledState:
 *                                               2 enabled, 3 disabled)
 *                         init_result=1         GlobalParaInit (0: fails)
 *                         channel_access=1      UtilChannelAccessAble
 *                       numbers in C notation (-1, 0x10002)
 *   <dir>/calls         one line per call received, appended ("UtilSelClrAll 1")
 *   <dir>/console       what console_log printed, appended
 *
 * UtilSelClrAll(1) sets current_records to 0: it writes a new state file beside the
 * old one and renames it over "state", so a reader never sees half a file.
 *
 * Every file is opened relative to the directory, never through a symlink, without
 * blocking, and used only when it is a regular file. Without a usable directory (the
 * variable unset or empty, or the directory refused), or with a state file that is
 * not a regular file, the library is a SEL that cannot be opened: GlobalParaInit
 * answers 0, the figures -1 (the enabled state 0), UtilSelClrAll -1,
 * UtilChannelAccessAble 0, and nothing is written anywhere.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rlp_export.h"
#include "sel_management.h"

enum { state_read_limit = 4096 };

struct sel_state {
  long max_records;
  long current_records;
  long log_enabled;
  long init_result;
  long channel_access;
  int usable; /* 0: the answers of a SEL that cannot be opened */
};

/* What a SEL that cannot be opened answers. */
static const struct sel_state unusable_sel = {-1, -1, 0, 0, 0, 0};

/* The state directory, opened without following a symlink, or -1 when there is none
 * or it is refused: not a directory, writable by others than its owner, or owned by
 * another user than the effective one (root's own directories are accepted: root can
 * change any file anyway). */
static int open_state_dir(void) {
  const char* dir = secure_getenv("RLP_SEL_STATE_DIR");
  if (dir == NULL || dir[0] == '\0') return -1;
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      (status.st_uid != geteuid() && status.st_uid != 0)) {
    (void)close(fd);
    return -1;
  }
  return fd;
}

/* Opens a file of the directory; -1 unless it is a regular file. */
static int open_regular(int dir, const char* name, int flags) {
  const int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    (void)close(fd);
    return -1;
  }
  return fd;
}

static void parse_state(char* text, struct sel_state* state) {
  for (char* line = text; line != NULL && *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end != NULL) *end = '\0';
    char* equals = strchr(line, '=');
    if (equals != NULL) {
      *equals = '\0';
      const long value = strtol(equals + 1, NULL, 0);
      if (strcmp(line, "max_records") == 0) state->max_records = value;
      if (strcmp(line, "current_records") == 0) state->current_records = value;
      if (strcmp(line, "log_enabled") == 0) state->log_enabled = value;
      if (strcmp(line, "init_result") == 0) state->init_result = value;
      if (strcmp(line, "channel_access") == 0) state->channel_access = value;
    }
    line = end != NULL ? end + 1 : NULL;
  }
}

/* The state of the directory: the defaults with what its state file says (a missing
 * file says nothing), or the unusable SEL when the file is there but not a regular
 * file or cannot be read. */
static struct sel_state read_state(int dir) {
  struct sel_state state = {512, 0, 2, 1, 1, 1};
  const int fd = open_regular(dir, "state", O_RDONLY);
  if (fd < 0) {
    struct stat status;
    return fstatat(dir, "state", &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
               ? state
               : unusable_sel;
  }
  char text[state_read_limit + 1];
  size_t length = 0;
  ssize_t got = 0;
  while (length < state_read_limit &&
         (got = read(fd, text + length, state_read_limit - length)) > 0) {
    length += (size_t)got;
  }
  (void)close(fd);
  if (got < 0) return unusable_sel;
  text[length] = '\0';
  if (length == state_read_limit) { /* cut: only whole lines count */
    char* last = strrchr(text, '\n');
    *(last != NULL ? last + 1 : text) = '\0';
  }
  parse_state(text, &state);
  return state;
}

static void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t done = write(fd, text, length);
    if (done <= 0) return;
    text += done;
    length -= (size_t)done;
  }
}

/* Replaces the state file whole: a new file beside it, renamed over it. */
static int write_state(int dir, const struct sel_state* state) {
  char name[64];
  /* Its own name for each thread; a leftover of an earlier thread with the same ids
   * can only be ours: the directory is writable by its owner alone. */
  (void)snprintf(name, sizeof name, "state.new.%ld.%ld", (long)getpid(), (long)gettid());
  (void)unlinkat(dir, name, 0);
  const int fd = open_regular(dir, name, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return -1;
  char text[320];
  const int length =
      snprintf(text, sizeof text,
               "max_records=%ld\ncurrent_records=%ld\nlog_enabled=%ld\ninit_result=%ld\n"
               "channel_access=%ld\n",
               state->max_records, state->current_records, state->log_enabled, state->init_result,
               state->channel_access);
  write_all(fd, text, (size_t)length);
  if (close(fd) != 0 || renameat(dir, name, dir, "state") != 0) {
    (void)unlinkat(dir, name, 0);
    return -1;
  }
  return 0;
}

static void append_text(int dir, const char* name, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
static void append_text(int dir, const char* name, const char* format, va_list args) {
  const int fd = open_regular(dir, name, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;
  (void)vdprintf(fd, format, args);
  (void)close(fd);
}

static void append_line(int dir, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static void append_line(int dir, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_text(dir, name, format, args);
  va_end(args);
}

/* One call: the directory opened, the state read, the call logged. -1 (and the
 * unusable SEL, nothing written) when there is no usable directory or state. */
static int begin_call(const char* call, int argument, int with_argument, struct sel_state* state) {
  *state = unusable_sel;
  const int dir = open_state_dir();
  if (dir < 0) return -1;
  *state = read_state(dir);
  if (!state->usable) {
    (void)close(dir);
    return -1;
  }
  if (with_argument) {
    append_line(dir, "calls", "%s %d\n", call, argument);
  } else {
    append_line(dir, "calls", "%s\n", call);
  }
  return dir;
}

static struct sel_state state_for(const char* call) {
  struct sel_state state;
  const int dir = begin_call(call, 0, 0, &state);
  if (dir >= 0) (void)close(dir);
  return state;
}

RLP_EXPORT int GlobalParaInit(void) {
  return (int)state_for("GlobalParaInit").init_result;
}

RLP_EXPORT void GlobalParaFin(void) {
  (void)state_for("GlobalParaFin");
}

RLP_EXPORT int32_t UtilSelGetMaxNumberRecord(void) {
  return (int32_t)state_for("UtilSelGetMaxNumberRecord").max_records;
}

RLP_EXPORT int32_t UtilSelGetCurrentNumberRecord(void) {
  return (int32_t)state_for("UtilSelGetCurrentNumberRecord").current_records;
}

RLP_EXPORT int UtilSelGetLogEnabled(void) {
  return (int)state_for("UtilSelGetLogEnabled").log_enabled;
}

RLP_EXPORT int UtilSelClrAll(int which) {
  struct sel_state state;
  const int dir = begin_call("UtilSelClrAll", which, 1, &state);
  if (dir < 0) return -1;
  int result = -1;
  if (which == 1) {
    state.current_records = 0;
    result = write_state(dir, &state);
  }
  (void)close(dir);
  return result;
}

RLP_EXPORT int UtilChannelAccessAble(void) {
  return (int)state_for("UtilChannelAccessAble").channel_access;
}

RLP_EXPORT void console_log(const char* format, ...) {
  struct sel_state state;
  const int dir = begin_call("console_log", 0, 0, &state);
  if (dir < 0) return;
  va_list args;
  va_start(args, format);
  append_text(dir, "console", format, args);
  va_end(args);
  (void)close(dir);
}
