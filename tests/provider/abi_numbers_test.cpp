// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The numbers an object manager reads from the provider, each compared with the value
// the CMPI 2.0 binary interface fixes, written here as a literal: a status code, type
// code or state flag that drifted in our declarations would still match a test that
// compares the declarations with themselves, but never an object manager.
#include <gtest/gtest.h>
#include <stddef.h>

#include <cstdint>

#include "cmpi.h"

namespace {

struct Number {
  const char* name;
  long long declared;
  long long abi;
};

#define RLP_NUMBER(name, abi)                  \
  Number {                                     \
#name, static_cast < long long>(name), abi \
  }

TEST(CmpiAbi, StatusCodesAreTheInterfaceNumbers) {
  const Number codes[] = {
      RLP_NUMBER(CMPI_RC_OK, 0),
      RLP_NUMBER(CMPI_RC_ERR_FAILED, 1),
      RLP_NUMBER(CMPI_RC_ERR_ACCESS_DENIED, 2),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_NAMESPACE, 3),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_PARAMETER, 4),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_CLASS, 5),
      RLP_NUMBER(CMPI_RC_ERR_NOT_FOUND, 6),
      RLP_NUMBER(CMPI_RC_ERR_NOT_SUPPORTED, 7),
      RLP_NUMBER(CMPI_RC_ERR_CLASS_HAS_CHILDREN, 8),
      RLP_NUMBER(CMPI_RC_ERR_CLASS_HAS_INSTANCES, 9),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_SUPERCLASS, 10),
      RLP_NUMBER(CMPI_RC_ERR_ALREADY_EXISTS, 11),
      RLP_NUMBER(CMPI_RC_ERR_NO_SUCH_PROPERTY, 12),
      RLP_NUMBER(CMPI_RC_ERR_TYPE_MISMATCH, 13),
      RLP_NUMBER(CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED, 14),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_QUERY, 15),
      RLP_NUMBER(CMPI_RC_ERR_METHOD_NOT_AVAILABLE, 16),
      RLP_NUMBER(CMPI_RC_ERR_METHOD_NOT_FOUND, 17),
      RLP_NUMBER(CMPI_RC_DO_NOT_UNLOAD, 50),
      RLP_NUMBER(CMPI_RC_NEVER_UNLOAD, 51),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_HANDLE, 60),
      RLP_NUMBER(CMPI_RC_ERR_INVALID_DATA_TYPE, 61),
      RLP_NUMBER(CMPI_RC_ERROR_SYSTEM, 100),
      RLP_NUMBER(CMPI_RC_ERROR, 200),
      // Message severities and trace levels.
      RLP_NUMBER(CMPI_SEV_ERROR, 1),
      RLP_NUMBER(CMPI_SEV_INFO, 2),
      RLP_NUMBER(CMPI_SEV_WARNING, 3),
      RLP_NUMBER(CMPI_DEV_DEBUG, 4),
      RLP_NUMBER(CMPI_LEV_INFO, 1),
      RLP_NUMBER(CMPI_LEV_WARNING, 2),
      RLP_NUMBER(CMPI_LEV_VERBOSE, 3),
      // Versions: plain decimal integers.
      RLP_NUMBER(CMPIVersion100, 100),
      RLP_NUMBER(CMPIVersion200, 200),
      RLP_NUMBER(CMPICurrentVersion, 200),
  };
  for (const Number& n : codes) EXPECT_EQ(n.declared, n.abi) << n.name;
}

TEST(CmpiAbi, TypeCodesAndValueStatesAreTheInterfaceNumbers) {
  const Number codes[] = {
      RLP_NUMBER(CMPI_null, 0x0000),
      RLP_NUMBER(CMPI_boolean, 0x0002),
      RLP_NUMBER(CMPI_char16, 0x0003),
      RLP_NUMBER(CMPI_real32, 0x0008),
      RLP_NUMBER(CMPI_real64, 0x000C),
      RLP_NUMBER(CMPI_uint8, 0x0080),
      RLP_NUMBER(CMPI_uint16, 0x0090),
      RLP_NUMBER(CMPI_uint32, 0x00A0),
      RLP_NUMBER(CMPI_uint64, 0x00B0),
      RLP_NUMBER(CMPI_sint8, 0x00C0),
      RLP_NUMBER(CMPI_sint16, 0x00D0),
      RLP_NUMBER(CMPI_sint32, 0x00E0),
      RLP_NUMBER(CMPI_sint64, 0x00F0),
      RLP_NUMBER(CMPI_instance, 0x1000),
      RLP_NUMBER(CMPI_ref, 0x1100),
      RLP_NUMBER(CMPI_args, 0x1200),
      RLP_NUMBER(CMPI_class, 0x1300),
      RLP_NUMBER(CMPI_filter, 0x1400),
      RLP_NUMBER(CMPI_enumeration, 0x1500),
      RLP_NUMBER(CMPI_string, 0x1600),
      RLP_NUMBER(CMPI_chars, 0x1700),
      RLP_NUMBER(CMPI_dateTime, 0x1800),
      RLP_NUMBER(CMPI_ptr, 0x1900),
      RLP_NUMBER(CMPI_charsptr, 0x1A00),
      // Masks and the array flag.
      RLP_NUMBER(CMPI_SIMPLE, 0x0002),
      RLP_NUMBER(CMPI_REAL, 0x0008),
      RLP_NUMBER(CMPI_UINT, 0x0080),
      RLP_NUMBER(CMPI_SINT, 0x00C0),
      RLP_NUMBER(CMPI_INTEGER, 0x00C0),
      RLP_NUMBER(CMPI_ENC, 0x1000),
      RLP_NUMBER(CMPI_ARRAY, 0x2000),
      // Key synonyms.
      RLP_NUMBER(CMPI_keyInteger, 0x00F0),
      RLP_NUMBER(CMPI_keyString, 0x1600),
      RLP_NUMBER(CMPI_keyBoolean, 0x0002),
      RLP_NUMBER(CMPI_keyRef, 0x1100),
      // Value states: combinable bits.
      RLP_NUMBER(CMPI_goodValue, 0x0000),
      RLP_NUMBER(CMPI_nullValue, 0x0100),
      RLP_NUMBER(CMPI_keyValue, 0x0200),
      RLP_NUMBER(CMPI_notFound, 0x0400),
      RLP_NUMBER(CMPI_badValue, 0x8000),
  };
  for (const Number& n : codes) EXPECT_EQ(n.declared, n.abi) << n.name;
}

#undef RLP_NUMBER

// Offsets and sizes in bytes, for 32-bit ARM EABI and for x86-64. 32-bit x86 shares
// the ARM figures except where 64-bit members sit inside a record (4-aligned there):
// those rows are left to the compile-time layout check on that target.
struct Place {
  const char* name;
  size_t declared;
  size_t arm32, x64;
  bool same_on_i386 = true;
};

#define RLP_OFFSET(record, member, arm32, x64)                \
  Place {                                                     \
#record "." #member, offsetof(record, member), arm32, x64 \
  }
#define RLP_SIZE(record, arm32, x64)              \
  Place {                                         \
    "sizeof " #record, sizeof(record), arm32, x64 \
  }

TEST(CmpiAbi, RecordsAndTablesHaveTheInterfaceLayout) {
  const Place places[] = {
      // The records passed and returned by value.
      RLP_SIZE(CMPIStatus, 8, 16),
      RLP_OFFSET(CMPIStatus, rc, 0, 0),
      RLP_OFFSET(CMPIStatus, msg, 4, 8),
      Place{"sizeof CMPIData", sizeof(CMPIData), 16, 24, false},
      RLP_OFFSET(CMPIData, type, 0, 0),
      RLP_OFFSET(CMPIData, state, 2, 2),
      Place{"CMPIData.value", offsetof(CMPIData, value), 8, 8, false},
      Place{"sizeof CMPIValue", sizeof(CMPIValue), 8, 16, false},
      RLP_SIZE(CMPIValuePtr, 8, 16),
      RLP_OFFSET(CMPIValuePtr, length, 4, 8),
      // The broker and the objects it hands the provider.
      RLP_SIZE(CMPIBroker, 20, 40),
      RLP_OFFSET(CMPIBroker, bft, 4, 8),
      RLP_OFFSET(CMPIBroker, eft, 8, 16),
      RLP_OFFSET(CMPIBroker, xft, 12, 24),
      RLP_OFFSET(CMPIBroker, mft, 16, 32),
      RLP_SIZE(CMPIString, 8, 16),
      RLP_OFFSET(CMPIString, ft, 4, 8),
      RLP_SIZE(CMPIObjectPath, 8, 16),
      RLP_SIZE(CMPIInstance, 8, 16),
      RLP_SIZE(CMPIResult, 8, 16),
      RLP_SIZE(CMPIContext, 8, 16),
      RLP_SIZE(CMPIArgs, 8, 16),
      // The tables' sizes, and the slots the provider calls.
      RLP_SIZE(CMPIBrokerFT, 84, 160),
      RLP_OFFSET(CMPIBrokerFT, brokerVersion, 4, 4),
      RLP_OFFSET(CMPIBrokerFT, brokerName, 8, 8),
      RLP_SIZE(CMPIBrokerEncFT, 84, 168),
      RLP_OFFSET(CMPIBrokerEncFT, newInstance, 4, 8),
      RLP_OFFSET(CMPIBrokerEncFT, newObjectPath, 8, 16),
      RLP_OFFSET(CMPIBrokerEncFT, newString, 16, 32),
      RLP_SIZE(CMPIBrokerExtFT, 84, 168),
      RLP_SIZE(CMPIBrokerMemFT, 60, 120),
      RLP_SIZE(CMPIStringFT, 16, 32),
      RLP_OFFSET(CMPIStringFT, getCharPtr, 12, 24),
      RLP_SIZE(CMPIObjectPathFT, 80, 160),
      RLP_OFFSET(CMPIObjectPathFT, getClassName, 32, 64),
      RLP_OFFSET(CMPIObjectPathFT, addKey, 36, 72),
      RLP_OFFSET(CMPIObjectPathFT, getKey, 40, 80),
      RLP_OFFSET(CMPIObjectPathFT, getKeyCount, 48, 96),
      RLP_SIZE(CMPIInstanceFT, 44, 88),
      RLP_OFFSET(CMPIInstanceFT, setProperty, 24, 48),
      RLP_SIZE(CMPIResultFT, 32, 64),
      RLP_OFFSET(CMPIResultFT, returnData, 12, 24),
      RLP_OFFSET(CMPIResultFT, returnInstance, 16, 32),
      RLP_OFFSET(CMPIResultFT, returnObjectPath, 20, 40),
      RLP_OFFSET(CMPIResultFT, returnDone, 24, 48),
      RLP_SIZE(CMPIContextFT, 28, 56),
      RLP_SIZE(CMPIArgsFT, 28, 56),
      RLP_SIZE(CMPIArrayFT, 28, 56),
      RLP_SIZE(CMPIEnumerationFT, 24, 48),
      RLP_SIZE(CMPIDateTimeFT, 24, 48),
      // The tables the provider hands out: every slot.
      RLP_SIZE(CMPIInstanceMI, 8, 16),
      RLP_OFFSET(CMPIInstanceMI, ft, 4, 8),
      RLP_SIZE(CMPIInstanceMIFT, 44, 80),
      RLP_OFFSET(CMPIInstanceMIFT, ftVersion, 0, 0),
      RLP_OFFSET(CMPIInstanceMIFT, miVersion, 4, 4),
      RLP_OFFSET(CMPIInstanceMIFT, miName, 8, 8),
      RLP_OFFSET(CMPIInstanceMIFT, cleanup, 12, 16),
      RLP_OFFSET(CMPIInstanceMIFT, enumerateInstanceNames, 16, 24),
      RLP_OFFSET(CMPIInstanceMIFT, enumerateInstances, 20, 32),
      RLP_OFFSET(CMPIInstanceMIFT, getInstance, 24, 40),
      RLP_OFFSET(CMPIInstanceMIFT, createInstance, 28, 48),
      RLP_OFFSET(CMPIInstanceMIFT, modifyInstance, 32, 56),
      RLP_OFFSET(CMPIInstanceMIFT, deleteInstance, 36, 64),
      RLP_OFFSET(CMPIInstanceMIFT, execQuery, 40, 72),
      RLP_SIZE(CMPIMethodMI, 8, 16),
      RLP_OFFSET(CMPIMethodMI, ft, 4, 8),
      RLP_SIZE(CMPIMethodMIFT, 20, 32),
      RLP_OFFSET(CMPIMethodMIFT, ftVersion, 0, 0),
      RLP_OFFSET(CMPIMethodMIFT, miVersion, 4, 4),
      RLP_OFFSET(CMPIMethodMIFT, miName, 8, 8),
      RLP_OFFSET(CMPIMethodMIFT, cleanup, 12, 16),
      RLP_OFFSET(CMPIMethodMIFT, invokeMethod, 16, 24),
  };
  for (const Place& p : places) {
#if defined(__i386__)
    if (!p.same_on_i386) continue;
#endif
    EXPECT_EQ(p.declared, sizeof(void*) == 8 ? p.x64 : p.arm32) << p.name;
  }
}

#undef RLP_OFFSET
#undef RLP_SIZE

// The scalar widths behind those layouts.
TEST(CmpiAbi, BasicTypesHaveTheInterfaceWidths) {
  const Place widths[] = {
      {"CMPIBoolean", sizeof(CMPIBoolean), 1, 1},
      {"CMPIChar16", sizeof(CMPIChar16), 2, 2},
      {"CMPIUint16", sizeof(CMPIUint16), 2, 2},
      {"CMPIUint32", sizeof(CMPIUint32), 4, 4},
      {"CMPIUint64", sizeof(CMPIUint64), 8, 8},
      {"CMPISint32", sizeof(CMPISint32), 4, 4},
      {"CMPIType", sizeof(CMPIType), 2, 2},
      {"CMPIValueState", sizeof(CMPIValueState), 2, 2},
      {"CMPIrc", sizeof(CMPIrc), 4, 4},
      {"CMPICount", sizeof(CMPICount), 4, 4},
      {"CMPIFlags", sizeof(CMPIFlags), 4, 4},
      {"CMPIMsgFileHandle", sizeof(CMPIMsgFileHandle), 4, 8},
      {"CMPISeverity", sizeof(CMPISeverity), 4, 4},
      {"CMPILevel", sizeof(CMPILevel), 4, 4},
  };
  for (const Place& w : widths)
    EXPECT_EQ(w.declared, sizeof(void*) == 8 ? w.x64 : w.arm32) << w.name;
}

}  // namespace
