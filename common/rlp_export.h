// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/* Marks a function or object as exported from a shared library of ours; everything else
 * is hidden (-fvisibility=hidden). For C and C++. */
#ifndef RLP_EXPORT_H
#define RLP_EXPORT_H

#define RLP_EXPORT __attribute__((visibility("default")))

#endif /* RLP_EXPORT_H */
