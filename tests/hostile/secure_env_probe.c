// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/* Opens the SEL library it is linked with once and says whether this process runs in
 * secure-execution mode (set-user-ID, so with other privileges than its caller's). */
#include <stdio.h>
#include <sys/auxv.h>

#include "sel_management.h"

int main(void) {
  const int opened = GlobalParaInit();
  printf("secure=%lu init=%d\n", getauxval(AT_SECURE), opened);
  if (opened != 0) GlobalParaFin();
  return 0;
}
