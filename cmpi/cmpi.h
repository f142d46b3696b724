// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * The CMPI 2.0 declarations the provider is compiled against: the firmware
 * SDK's standard header set when the build names one (RLP_CMPI_STANDARD_HEADERS,
 * set by the RLP_CMPI_INCLUDE_DIR option), otherwise our own. Provider code uses
 * only the standard's names, so it compiles either way; the layout check runs
 * in both cases.
 */
#ifndef RLP_CMPI_H
#define RLP_CMPI_H

#ifdef RLP_CMPI_STANDARD_HEADERS
#include <cmpidt.h>
#include <cmpift.h>
#include <cmpimacs.h>
#else
#include "cmpi_own.h"
#endif

#include "cmpi_layout_check.h"

#endif  // RLP_CMPI_H
