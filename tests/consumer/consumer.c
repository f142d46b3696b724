// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * A caller of the environment module, built against an installed tree: one batch of
 * changes, then every changed variable read back with fw_getenv (each call loads the
 * environment from flash again). Prints "consumer: ok" and exits 0 when all is as set.
 */
#include <fw_env.h>
#include <stdio.h>
#include <string.h>

#ifndef CONSUMER_BUILT_WITH
#define CONSUMER_BUILT_WITH "unknown"
#endif

static int expect(const char* name, const char* wanted) {
  const char* value = fw_getenv(name);
  if (wanted == NULL ? value == NULL : value != NULL && strcmp(value, wanted) == 0) return 0;
  fprintf(stderr, "consumer: %s is %s%s%s, expected %s\n", name, value ? "\"" : "",
          value ? value : "undefined", value ? "\"" : "", wanted ? wanted : "undefined");
  return 1;
}

int main(void) {
  const struct fw_env_change changes[] = {
      {"bootdelay", "7"},
      {"consumer", "built with " CONSUMER_BUILT_WITH},
      {"bootargs", NULL},
      {"bootdelay", "8"},
  };
  const size_t count = sizeof changes / sizeof changes[0];
  size_t failed = 0;
  if (fw_setenv_batch(changes, count, &failed) != 0) {
    fprintf(stderr, "consumer: fw_setenv_batch failed (change %zu of %zu)\n", failed, count);
    return 1;
  }
  if (failed != count) {
    fprintf(stderr, "consumer: fw_setenv_batch succeeded but reported change %zu\n", failed);
    return 1;
  }
  int wrong = expect("bootdelay", "8") + expect("consumer", "built with " CONSUMER_BUILT_WITH) +
              expect("bootargs", NULL) + expect("baudrate", "115200");
  if (wrong != 0) return 1;
  printf("consumer: ok\n");
  return 0;
}
