// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * The BMC firmware's SEL management library, as this provider uses it. The
 * library is imported by name; every use of the SEL is bracketed by
 * GlobalParaInit (non-zero: ready) and GlobalParaFin.
 */
#ifndef RLP_SEL_MANAGEMENT_H
#define RLP_SEL_MANAGEMENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the library for one request: non-zero when ready, zero on failure. */
int GlobalParaInit(void);
/* Closes what a successful GlobalParaInit opened. */
void GlobalParaFin(void);

/* How many records the SEL can hold, and how many it holds now. */
int32_t UtilSelGetMaxNumberRecord(void);
int32_t UtilSelGetCurrentNumberRecord(void);
/* The log's enabled state; the provider publishes its low 16 bits. */
int UtilSelGetLogEnabled(void);
/* Empties the SEL when called with 1. The provider does not look at the result. */
int UtilSelClrAll(int which);

/* Non-zero when the console channel can take a message. */
int UtilChannelAccessAble(void);
/* printf-style output to the console channel. */
void console_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif /* RLP_SEL_MANAGEMENT_H */
