/*
 * Stand-in for the BMC firmware's SEL management library, for development
 * machines, tests and demos. It keeps a SEL of figures only (capacity, record
 * count, enabled state) in a state directory, so the state survives between
 * processes:
 *
 *   RLP_SEL_STATE_DIR   the directory (default "/tmp/sel-standin")
 *   <dir>/state         "key=value" lines, read on every call; a missing file or
 *                       key takes the default:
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
 * UtilSelClrAll(1) sets current_records to 0 in the state file.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sel_management.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

struct sel_state {
  long max_records;
  long current_records;
  long log_enabled;
  long init_result;
  long channel_access;
};

static const char* state_dir(void) {
  const char* dir = getenv("RLP_SEL_STATE_DIR");
  return (dir != NULL && dir[0] != '\0') ? dir : "/tmp/sel-standin";
}

static void file_in_state_dir(char* out, size_t size, const char* name) {
  (void)snprintf(out, size, "%s/%s", state_dir(), name);
}

static struct sel_state read_state(void) {
  struct sel_state state = {512, 0, 2, 1, 1};
  char path[4096];
  file_in_state_dir(path, sizeof path, "state");
  FILE* file = fopen(path, "r");
  if (file == NULL) return state;
  char line[256];
  while (fgets(line, sizeof line, file) != NULL) {
    char* equals = strchr(line, '=');
    if (equals == NULL) continue;
    *equals = '\0';
    long value = strtol(equals + 1, NULL, 0);
    if (strcmp(line, "max_records") == 0) state.max_records = value;
    if (strcmp(line, "current_records") == 0) state.current_records = value;
    if (strcmp(line, "log_enabled") == 0) state.log_enabled = value;
    if (strcmp(line, "init_result") == 0) state.init_result = value;
    if (strcmp(line, "channel_access") == 0) state.channel_access = value;
  }
  (void)fclose(file);
  return state;
}

static void write_state(const struct sel_state* state) {
  char path[4096];
  file_in_state_dir(path, sizeof path, "state");
  FILE* file = fopen(path, "w");
  if (file == NULL) return;
  (void)fprintf(file,
                "max_records=%ld\ncurrent_records=%ld\nlog_enabled=%ld\ninit_result=%ld\n"
                "channel_access=%ld\n",
                state->max_records, state->current_records, state->log_enabled, state->init_result,
                state->channel_access);
  (void)fclose(file);
}

static void append_text(const char* name, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
static void append_text(const char* name, const char* format, va_list args) {
  char path[4096];
  file_in_state_dir(path, sizeof path, name);
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  (void)vfprintf(file, format, args);
  (void)fclose(file);
}

static void append_line(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
static void append_line(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_text(name, format, args);
  va_end(args);
}

STANDIN_EXPORT int GlobalParaInit(void) {
  append_line("calls", "GlobalParaInit\n");
  return (int)read_state().init_result;
}

STANDIN_EXPORT void GlobalParaFin(void) {
  append_line("calls", "GlobalParaFin\n");
}

STANDIN_EXPORT int32_t UtilSelGetMaxNumberRecord(void) {
  append_line("calls", "UtilSelGetMaxNumberRecord\n");
  return (int32_t)read_state().max_records;
}

STANDIN_EXPORT int32_t UtilSelGetCurrentNumberRecord(void) {
  append_line("calls", "UtilSelGetCurrentNumberRecord\n");
  return (int32_t)read_state().current_records;
}

STANDIN_EXPORT int UtilSelGetLogEnabled(void) {
  append_line("calls", "UtilSelGetLogEnabled\n");
  return (int)read_state().log_enabled;
}

STANDIN_EXPORT int UtilSelClrAll(int which) {
  append_line("calls", "UtilSelClrAll %d\n", which);
  if (which != 1) return -1;
  struct sel_state state = read_state();
  state.current_records = 0;
  write_state(&state);
  return 0;
}

STANDIN_EXPORT int UtilChannelAccessAble(void) {
  append_line("calls", "UtilChannelAccessAble\n");
  return (int)read_state().channel_access;
}

STANDIN_EXPORT void console_log(const char* format, ...) {
  append_line("calls", "console_log\n");
  va_list args;
  va_start(args, format);
  append_text("console", format, args);
  va_end(args);
}
