// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Compile-time proof that the CMPI declarations in use (ours or a standard
 * header set) have the binary layout an object manager expects, on x86-64
 * and on 32-bit ARM EABI, and on 32-bit x86 (the i386 System V ABI, where
 * 64-bit integers are 4-aligned inside records). A mismatch here would
 * otherwise show up as a crash inside the object manager.
 */
#ifndef RLP_CMPI_LAYOUT_CHECK_H
#define RLP_CMPI_LAYOUT_CHECK_H

#include <stddef.h>

namespace rlp_cmpi_layout {

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "only ILP32 and LP64 are known");

// Expected figure: the first for 32-bit ARM, the second for x86-64; 32-bit x86
// shares the ARM figure unless a third is given.
constexpr size_t pick(size_t arm32, size_t x64) {
  return sizeof(void*) == 8 ? x64 : arm32;
}
#if defined(__i386__)
constexpr size_t pick(size_t, size_t, size_t i386) {
  return i386;
}
#else
constexpr size_t pick(size_t arm32, size_t x64, size_t) {
  return pick(arm32, x64);
}
#endif

static_assert(sizeof(CMPIBoolean) == 1);
static_assert(sizeof(CMPIType) == 2 && sizeof(CMPIValueState) == 2);
static_assert(sizeof(CMPIrc) == 4, "status codes are 32 bits (never build with -fshort-enums)");
static_assert(sizeof(CMPIUint64) == 8);
static_assert(alignof(CMPIUint64) == pick(8, 8, 4), "64-bit integers are 8-aligned (ARM EABI)");
static_assert(sizeof(CMPIUint32) == 4 && sizeof(CMPIUint16) == 2 && sizeof(CMPICount) == 4);

static_assert(sizeof(CMPIValue) == pick(8, 16) && alignof(CMPIValue) == pick(8, 8, 4));
static_assert(sizeof(CMPIValuePtr) == pick(8, 16));
static_assert(sizeof(CMPIData) == pick(16, 24, 12) && offsetof(CMPIData, value) == pick(8, 8, 4));
static_assert(offsetof(CMPIData, state) == 2);
static_assert(sizeof(CMPIStatus) == pick(8, 16) && offsetof(CMPIStatus, msg) == pick(4, 8));

static_assert(sizeof(CMPIBroker) == pick(20, 40) && offsetof(CMPIBroker, mft) == pick(16, 32));
static_assert(offsetof(CMPIBroker, eft) == pick(8, 16));
static_assert(sizeof(CMPIContext) == pick(8, 16) && sizeof(CMPIResult) == pick(8, 16));
static_assert(sizeof(CMPIString) == pick(8, 16) && sizeof(CMPIObjectPath) == pick(8, 16));
static_assert(sizeof(CMPIInstance) == pick(8, 16) && sizeof(CMPIArgs) == pick(8, 16));
static_assert(sizeof(CMPIInstanceMI) == pick(8, 16) && sizeof(CMPIMethodMI) == pick(8, 16));
static_assert(offsetof(CMPIString, ft) == pick(4, 8) && offsetof(CMPIInstanceMI, ft) == pick(4, 8));

static_assert(sizeof(CMPIBrokerFT) == pick(84, 160));
static_assert(sizeof(CMPIBrokerEncFT) == pick(84, 168));
static_assert(sizeof(CMPIBrokerExtFT) == pick(84, 168));
static_assert(sizeof(CMPIBrokerMemFT) == pick(60, 120));
static_assert(sizeof(CMPIObjectPathFT) == pick(80, 160));
static_assert(sizeof(CMPIInstanceFT) == pick(44, 88));
static_assert(sizeof(CMPIResultFT) == pick(32, 64));
static_assert(sizeof(CMPIContextFT) == pick(28, 56));
static_assert(sizeof(CMPIArgsFT) == pick(28, 56));
static_assert(sizeof(CMPIStringFT) == pick(16, 32));
static_assert(sizeof(CMPIArrayFT) == pick(28, 56));
static_assert(sizeof(CMPIEnumerationFT) == pick(24, 48));
static_assert(sizeof(CMPIDateTimeFT) == pick(24, 48));
static_assert(sizeof(CMPIInstanceMIFT) == pick(44, 80));
static_assert(sizeof(CMPIMethodMIFT) == pick(20, 32));

// The slots this provider calls or fills.
static_assert(offsetof(CMPIBrokerEncFT, newInstance) == pick(4, 8));
static_assert(offsetof(CMPIBrokerEncFT, newObjectPath) == pick(8, 16));
static_assert(offsetof(CMPIBrokerEncFT, newString) == pick(16, 32));
static_assert(offsetof(CMPIStringFT, getCharPtr) == pick(12, 24));
static_assert(offsetof(CMPIObjectPathFT, getNameSpace) == pick(16, 32));
static_assert(offsetof(CMPIObjectPathFT, addKey) == pick(36, 72));
static_assert(offsetof(CMPIObjectPathFT, getKey) == pick(40, 80));
static_assert(offsetof(CMPIInstanceFT, setProperty) == pick(24, 48));
static_assert(offsetof(CMPIResultFT, returnInstance) == pick(16, 32));
static_assert(offsetof(CMPIResultFT, returnObjectPath) == pick(20, 40));
static_assert(offsetof(CMPIResultFT, returnDone) == pick(24, 48));
static_assert(offsetof(CMPIInstanceMIFT, miVersion) == 4);
static_assert(offsetof(CMPIInstanceMIFT, miName) == 8);
static_assert(offsetof(CMPIInstanceMIFT, cleanup) == pick(12, 16));
static_assert(offsetof(CMPIMethodMIFT, cleanup) == pick(12, 16));
static_assert(offsetof(CMPIMethodMIFT, miName) == 8);

}  // namespace rlp_cmpi_layout

#endif  // RLP_CMPI_LAYOUT_CHECK_H
