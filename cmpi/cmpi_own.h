// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * CMPI 2.0 provider-interface declarations (CMPI_VERSION 200), written for this
 * firmware from the binary interface: records, function tables and constants
 * in the standard's names, layout-identical to the standard header set on
 * x86-64 (LP64) and 32-bit ARM EABI (ILP32). cmpi_layout_check.h verifies the
 * layout at compile time.
 *
 * Every record is a trivially copyable aggregate (no constructors, no bases), so
 * CMPIStatus and CMPIData are passed and returned exactly as C does it. Do not
 * build with -fshort-enums.
 */
#ifndef RLP_CMPI_OWN_H
#define RLP_CMPI_OWN_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

extern "C" {

/* ---- basic types ---- */
typedef unsigned char CMPIBoolean;
typedef unsigned short CMPIChar16;
typedef unsigned char CMPIUint8;
typedef unsigned short CMPIUint16;
typedef unsigned int CMPIUint32;
typedef unsigned long long CMPIUint64;
typedef signed char CMPISint8;
typedef short CMPISint16;
typedef signed int CMPISint32;
typedef long long CMPISint64;
typedef float CMPIReal32;
typedef double CMPIReal64;
typedef unsigned int CMPICount;
typedef unsigned short CMPIType;
typedef unsigned short CMPIValueState;
typedef unsigned int CMPIFlags;
typedef void* CMPIMsgFileHandle;
typedef void CMPIGcStat;

/* The return code is a 32-bit field in every status record. */
enum CMPIrc : int32_t {
  CMPI_RC_OK = 0,
  CMPI_RC_ERR_FAILED = 1,
  CMPI_RC_ERR_ACCESS_DENIED = 2,
  CMPI_RC_ERR_INVALID_NAMESPACE = 3,
  CMPI_RC_ERR_INVALID_PARAMETER = 4,
  CMPI_RC_ERR_INVALID_CLASS = 5,
  CMPI_RC_ERR_NOT_FOUND = 6,
  CMPI_RC_ERR_NOT_SUPPORTED = 7,
  CMPI_RC_ERR_CLASS_HAS_CHILDREN = 8,
  CMPI_RC_ERR_CLASS_HAS_INSTANCES = 9,
  CMPI_RC_ERR_INVALID_SUPERCLASS = 10,
  CMPI_RC_ERR_ALREADY_EXISTS = 11,
  CMPI_RC_ERR_NO_SUCH_PROPERTY = 12,
  CMPI_RC_ERR_TYPE_MISMATCH = 13,
  CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
  CMPI_RC_ERR_INVALID_QUERY = 15,
  CMPI_RC_ERR_METHOD_NOT_AVAILABLE = 16,
  CMPI_RC_ERR_METHOD_NOT_FOUND = 17,
  CMPI_RC_DO_NOT_UNLOAD = 50,
  CMPI_RC_NEVER_UNLOAD = 51,
  CMPI_RC_ERR_INVALID_HANDLE = 60,
  CMPI_RC_ERR_INVALID_DATA_TYPE = 61,
  CMPI_RC_ERROR_SYSTEM = 100,
  CMPI_RC_ERROR = 200
};

enum CMPISeverity : int32_t {
  CMPI_SEV_ERROR = 1,
  CMPI_SEV_INFO = 2,
  CMPI_SEV_WARNING = 3,
  CMPI_DEV_DEBUG = 4
};
enum CMPILevel : int32_t { CMPI_LEV_INFO = 1, CMPI_LEV_WARNING = 2, CMPI_LEV_VERBOSE = 3 };
enum CMPIErrorSeverity : int32_t { CMPIErrSevUnknown = 0 };
enum CMPIErrorProbableCause : int32_t { CMPIErrProbCauseUnknown = 0 };

/* ---- type codes ---- */
constexpr CMPIType CMPI_null = 0x0000;
constexpr CMPIType CMPI_boolean = 0x0002;
constexpr CMPIType CMPI_char16 = 0x0003;
constexpr CMPIType CMPI_real32 = 0x0008;
constexpr CMPIType CMPI_real64 = 0x000C;
constexpr CMPIType CMPI_uint8 = 0x0080;
constexpr CMPIType CMPI_uint16 = 0x0090;
constexpr CMPIType CMPI_uint32 = 0x00A0;
constexpr CMPIType CMPI_uint64 = 0x00B0;
constexpr CMPIType CMPI_sint8 = 0x00C0;
constexpr CMPIType CMPI_sint16 = 0x00D0;
constexpr CMPIType CMPI_sint32 = 0x00E0;
constexpr CMPIType CMPI_sint64 = 0x00F0;
constexpr CMPIType CMPI_instance = 0x1000;
constexpr CMPIType CMPI_ref = 0x1100;
constexpr CMPIType CMPI_args = 0x1200;
constexpr CMPIType CMPI_class = 0x1300;
constexpr CMPIType CMPI_filter = 0x1400;
constexpr CMPIType CMPI_enumeration = 0x1500;
constexpr CMPIType CMPI_string = 0x1600;
constexpr CMPIType CMPI_chars = 0x1700;
constexpr CMPIType CMPI_dateTime = 0x1800;
constexpr CMPIType CMPI_ptr = 0x1900;
constexpr CMPIType CMPI_charsptr = 0x1A00;
constexpr CMPIType CMPI_SIMPLE = 0x0002;
constexpr CMPIType CMPI_REAL = 0x0008;
constexpr CMPIType CMPI_UINT = 0x0080;
constexpr CMPIType CMPI_SINT = 0x00C0;
constexpr CMPIType CMPI_INTEGER = 0x00C0;
constexpr CMPIType CMPI_ENC = 0x1000;
constexpr CMPIType CMPI_ARRAY = 0x2000;
constexpr CMPIType CMPI_keyInteger = CMPI_sint64;
constexpr CMPIType CMPI_keyString = CMPI_string;
constexpr CMPIType CMPI_keyBoolean = CMPI_boolean;
constexpr CMPIType CMPI_keyRef = CMPI_ref;

/* ---- value states ---- */
constexpr CMPIValueState CMPI_goodValue = 0x0000;
constexpr CMPIValueState CMPI_nullValue = 0x0100;
constexpr CMPIValueState CMPI_keyValue = 0x0200;
constexpr CMPIValueState CMPI_notFound = 0x0400;
constexpr CMPIValueState CMPI_badValue = 0x8000;

/* ---- versions ---- */
constexpr int CMPIVersion100 = 100;
constexpr int CMPIVersion200 = 200;
constexpr int CMPICurrentVersion = CMPIVersion200;

/* ---- encapsulated objects: {hdl, ft} ---- */
struct CMPIBrokerFT;
struct CMPIBrokerEncFT;
struct CMPIBrokerExtFT;
struct CMPIBrokerMemFT;
struct CMPIContextFT;
struct CMPIResultFT;
struct CMPIStringFT;
struct CMPIObjectPathFT;
struct CMPIInstanceFT;
struct CMPIArgsFT;
struct CMPIArrayFT;
struct CMPIEnumerationFT;
struct CMPIDateTimeFT;
struct CMPISelectExpFT;
struct CMPISelectCondFT;
struct CMPISubCondFT;
struct CMPIPredicateFT;
struct CMPIErrorFT;
struct CMPIInstanceMIFT;
struct CMPIMethodMIFT;

struct CMPIContext {
  void* hdl;
  CMPIContextFT* ft;
};
struct CMPIResult {
  void* hdl;
  CMPIResultFT* ft;
};
struct CMPIString {
  void* hdl;
  CMPIStringFT* ft;
};
struct CMPIObjectPath {
  void* hdl;
  CMPIObjectPathFT* ft;
};
struct CMPIInstance {
  void* hdl;
  CMPIInstanceFT* ft;
};
struct CMPIArgs {
  void* hdl;
  CMPIArgsFT* ft;
};
struct CMPIArray {
  void* hdl;
  CMPIArrayFT* ft;
};
struct CMPIEnumeration {
  void* hdl;
  CMPIEnumerationFT* ft;
};
struct CMPIDateTime {
  void* hdl;
  CMPIDateTimeFT* ft;
};
struct CMPISelectExp {
  void* hdl;
  CMPISelectExpFT* ft;
};
struct CMPISelectCond {
  void* hdl;
  CMPISelectCondFT* ft;
};
struct CMPISubCond {
  void* hdl;
  CMPISubCondFT* ft;
};
struct CMPIPredicate {
  void* hdl;
  CMPIPredicateFT* ft;
};
struct CMPIError {
  void* hdl;
  CMPIErrorFT* ft;
};

struct CMPIBroker {
  void* hdl;
  CMPIBrokerFT* bft;
  CMPIBrokerEncFT* eft;
  CMPIBrokerExtFT* xft;
  CMPIBrokerMemFT* mft;
};

/* ---- values ---- */
struct CMPIValuePtr {
  void* ptr;
  CMPICount length;
};

union CMPIValue {
  CMPIUint64 uint64;
  CMPIUint32 uint32;
  CMPIUint16 uint16;
  CMPIUint8 uint8;
  CMPISint64 sint64;
  CMPISint32 sint32;
  CMPISint16 sint16;
  CMPISint8 sint8;
  CMPIReal64 real64;
  CMPIReal32 real32;
  CMPIBoolean boolean;
  CMPIChar16 char16;
  CMPIInstance* inst;
  CMPIObjectPath* ref;
  CMPIArgs* args;
  CMPISelectExp* filter;
  CMPIEnumeration* Enum;
  CMPIArray* array;
  CMPIString* string;
  char* chars;
  CMPIDateTime* dateTime;
  CMPIValuePtr dataPtr;
  CMPISint8 Byte;
  CMPISint16 Short;
  CMPISint32 Int;
  CMPISint64 Long;
  CMPIReal32 Float;
  CMPIReal64 Double;
};

struct CMPIData {
  CMPIType type;
  CMPIValueState state;
  CMPIValue value;
};

struct CMPIStatus {
  CMPIrc rc;
  CMPIString* msg;
};

typedef CMPIData CMPIAccessor(const char*, void* parm);

/* ---- broker tables ---- */
struct CMPIBrokerFT {
  unsigned int brokerCapabilities;
  unsigned int brokerVersion;
  const char* brokerName;
  CMPIContext* (*prepareAttachThread)(const CMPIBroker* mb, const CMPIContext* ctx);
  CMPIStatus (*attachThread)(const CMPIBroker* mb, const CMPIContext* ctx);
  CMPIStatus (*detachThread)(const CMPIBroker* mb, const CMPIContext* ctx);
  CMPIStatus (*deliverIndication)(const CMPIBroker* mb, const CMPIContext* ctx, const char* ns,
                                  const CMPIInstance* ind);
  CMPIEnumeration* (*enumerateInstanceNames)(const CMPIBroker* mb, const CMPIContext* ctx,
                                             const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIInstance* (*getInstance)(const CMPIBroker* mb, const CMPIContext* ctx,
                               const CMPIObjectPath* op, const char** properties, CMPIStatus* rc);
  CMPIObjectPath* (*createInstance)(const CMPIBroker* mb, const CMPIContext* ctx,
                                    const CMPIObjectPath* op, const CMPIInstance* inst,
                                    CMPIStatus* rc);
  CMPIStatus (*modifyInstance)(const CMPIBroker* mb, const CMPIContext* ctx,
                               const CMPIObjectPath* op, const CMPIInstance* inst,
                               const char** properties);
  CMPIStatus (*deleteInstance)(const CMPIBroker* mb, const CMPIContext* ctx,
                               const CMPIObjectPath* op);
  CMPIEnumeration* (*execQuery)(const CMPIBroker* mb, const CMPIContext* ctx,
                                const CMPIObjectPath* op, const char* query, const char* lang,
                                CMPIStatus* rc);
  CMPIEnumeration* (*enumerateInstances)(const CMPIBroker* mb, const CMPIContext* ctx,
                                         const CMPIObjectPath* op, const char** properties,
                                         CMPIStatus* rc);
  CMPIEnumeration* (*associators)(const CMPIBroker* mb, const CMPIContext* ctx,
                                  const CMPIObjectPath* op, const char* assocClass,
                                  const char* resultClass, const char* role, const char* resultRole,
                                  const char** properties, CMPIStatus* rc);
  CMPIEnumeration* (*associatorNames)(const CMPIBroker* mb, const CMPIContext* ctx,
                                      const CMPIObjectPath* op, const char* assocClass,
                                      const char* resultClass, const char* role,
                                      const char* resultRole, CMPIStatus* rc);
  CMPIEnumeration* (*references)(const CMPIBroker* mb, const CMPIContext* ctx,
                                 const CMPIObjectPath* op, const char* resultClass,
                                 const char* role, const char** properties, CMPIStatus* rc);
  CMPIEnumeration* (*referenceNames)(const CMPIBroker* mb, const CMPIContext* ctx,
                                     const CMPIObjectPath* op, const char* resultClass,
                                     const char* role, CMPIStatus* rc);
  CMPIData (*invokeMethod)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                           const char* method, const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc);
  CMPIStatus (*setProperty)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                            const char* name, const CMPIValue* value, CMPIType type);
  CMPIData (*getProperty)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                          const char* name, CMPIStatus* rc);
};

struct CMPIBrokerEncFT {
  int ftVersion;
  CMPIInstance* (*newInstance)(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIObjectPath* (*newObjectPath)(const CMPIBroker* mb, const char* ns, const char* cn,
                                   CMPIStatus* rc);
  CMPIArgs* (*newArgs)(const CMPIBroker* mb, CMPIStatus* rc);
  CMPIString* (*newString)(const CMPIBroker* mb, const char* data, CMPIStatus* rc);
  CMPIArray* (*newArray)(const CMPIBroker* mb, CMPICount max, CMPIType type, CMPIStatus* rc);
  CMPIDateTime* (*newDateTime)(const CMPIBroker* mb, CMPIStatus* rc);
  CMPIDateTime* (*newDateTimeFromBinary)(const CMPIBroker* mb, CMPIUint64 binTime,
                                         CMPIBoolean interval, CMPIStatus* rc);
  CMPIDateTime* (*newDateTimeFromChars)(const CMPIBroker* mb, const char* utcTime, CMPIStatus* rc);
  CMPISelectExp* (*newSelectExp)(const CMPIBroker* mb, const char* query, const char* lang,
                                 CMPIArray** projection, CMPIStatus* st);
  CMPIBoolean (*classPathIsA)(const CMPIBroker* mb, const CMPIObjectPath* op, const char* type,
                              CMPIStatus* rc);
  CMPIString* (*toString)(const CMPIBroker* mb, const void* object, CMPIStatus* rc);
  CMPIBoolean (*isOfType)(const CMPIBroker* mb, const void* object, const char* type,
                          CMPIStatus* rc);
  CMPIString* (*getType)(const CMPIBroker* mb, const void* object, CMPIStatus* rc);
  CMPIString* (*getMessage)(const CMPIBroker* mb, const char* msgId, const char* defMsg,
                            CMPIStatus* rc, CMPICount count, ...);
  CMPIStatus (*logMessage)(const CMPIBroker* mb, int severity, const char* id, const char* text,
                           const CMPIString* string);
  CMPIStatus (*trace)(const CMPIBroker* mb, int level, const char* component, const char* text,
                      const CMPIString* string);
  CMPIError* (*newCMPIError)(const CMPIBroker* mb, const char* owner, const char* msgID,
                             const char* msg, const CMPIErrorSeverity sev,
                             const CMPIErrorProbableCause pc, const CMPIrc cimStatusCode,
                             CMPIStatus* rc);
  CMPIStatus (*openMessageFile)(const CMPIBroker* mb, const char* msgFile,
                                CMPIMsgFileHandle* msgFileHandle);
  CMPIStatus (*closeMessageFile)(const CMPIBroker* mb, const CMPIMsgFileHandle msgFileHandle);
  CMPIString* (*getMessage2)(const CMPIBroker* mb, const char* msgId,
                             const CMPIMsgFileHandle msgFileHandle, const char* defMsg,
                             CMPIStatus* rc, CMPICount count, ...);
};

struct CMPIBrokerExtFT {
  int ftVersion;
  char* (*resolveFileName)(const char* filename);
  void* (*newThread)(void* (*start)(void*), void* parm, int detached);
  int (*joinThread)(void* thread, void** retval);
  int (*exitThread)(void* retval);
  int (*cancelThread)(void* thread);
  int (*threadSleep)(CMPIUint32 msec);
  int (*threadOnce)(int* once, void (*init)(void));
  int (*createThreadKey)(unsigned long* key, void (*cleanup)(void*));
  int (*destroyThreadKey)(unsigned long key);
  void* (*getThreadSpecific)(unsigned long key);
  int (*setThreadSpecific)(unsigned long key, void* value);
  void* (*newMutex)(int opt);
  void (*destroyMutex)(void* mutex);
  void (*lockMutex)(void* mutex);
  void (*unlockMutex)(void* mutex);
  void* (*newCondition)(int opt);
  void (*destroyCondition)(void* cond);
  int (*condWait)(void* cond, void* mutex);
  int (*timedCondWait)(void* cond, void* mutex, struct timespec* wait);
  int (*signalCondition)(void* cond);
};

struct CMPIBrokerMemFT {
  const int ftVersion;
  CMPIGcStat* (*mark)(const CMPIBroker* mb, CMPIStatus* rc);
  CMPIStatus (*release)(const CMPIBroker* mb, const CMPIGcStat* gc);
  void* (*cmpiMalloc)(const CMPIBroker* mb, size_t size);
  void* (*cmpiCalloc)(const CMPIBroker* mb, size_t count, size_t size);
  void* (*cmpiRealloc)(const CMPIBroker* mb, void* ptr, size_t size);
  char* (*cmpiStrDup)(const CMPIBroker* mb, const char* str);
  void (*cmpiFree)(const CMPIBroker* mb, void* ptr);
  void (*freeInstance)(const CMPIBroker* mb, CMPIInstance* inst);
  void (*freeObjectPath)(const CMPIBroker* mb, CMPIObjectPath* op);
  void (*freeArgs)(const CMPIBroker* mb, CMPIArgs* args);
  void (*freeString)(const CMPIBroker* mb, CMPIString* str);
  void (*freeArray)(const CMPIBroker* mb, CMPIArray* array);
  void (*freeDateTime)(const CMPIBroker* mb, CMPIDateTime* date);
  void (*freeSelectExp)(const CMPIBroker* mb, CMPISelectExp* se);
};

/* ---- object tables ---- */
struct CMPIContextFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIContext* ctx);
  CMPIContext* (*clone)(const CMPIContext* ctx, CMPIStatus* rc);
  CMPIData (*getEntry)(const CMPIContext* ctx, const char* name, CMPIStatus* rc);
  CMPIData (*getEntryAt)(const CMPIContext* ctx, CMPICount index, CMPIString** name,
                         CMPIStatus* rc);
  CMPICount (*getEntryCount)(const CMPIContext* ctx, CMPIStatus* rc);
  CMPIStatus (*addEntry)(const CMPIContext* ctx, const char* name, const CMPIValue* value,
                         const CMPIType type);
};

struct CMPIResultFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIResult* rslt);
  CMPIResult* (*clone)(const CMPIResult* rslt, CMPIStatus* rc);
  CMPIStatus (*returnData)(const CMPIResult* rslt, const CMPIValue* value, const CMPIType type);
  CMPIStatus (*returnInstance)(const CMPIResult* rslt, const CMPIInstance* inst);
  CMPIStatus (*returnObjectPath)(const CMPIResult* rslt, const CMPIObjectPath* ref);
  CMPIStatus (*returnDone)(const CMPIResult* rslt);
  CMPIStatus (*returnError)(const CMPIResult* rslt, const CMPIError* er);
};

struct CMPIStringFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIString* st);
  CMPIString* (*clone)(const CMPIString* st, CMPIStatus* rc);
  const char* (*getCharPtr)(const CMPIString* st, CMPIStatus* rc);
};

struct CMPIObjectPathFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIObjectPath* op);
  CMPIObjectPath* (*clone)(const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIStatus (*setNameSpace)(CMPIObjectPath* op, const char* ns);
  CMPIString* (*getNameSpace)(const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIStatus (*setHostname)(CMPIObjectPath* op, const char* hn);
  CMPIString* (*getHostname)(const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIStatus (*setClassName)(CMPIObjectPath* op, const char* cn);
  CMPIString* (*getClassName)(const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIStatus (*addKey)(CMPIObjectPath* op, const char* name, const CMPIValue* value,
                       const CMPIType type);
  CMPIData (*getKey)(const CMPIObjectPath* op, const char* name, CMPIStatus* rc);
  CMPIData (*getKeyAt)(const CMPIObjectPath* op, CMPICount index, CMPIString** name,
                       CMPIStatus* rc);
  CMPICount (*getKeyCount)(const CMPIObjectPath* op, CMPIStatus* rc);
  CMPIStatus (*setNameSpaceFromObjectPath)(CMPIObjectPath* op, const CMPIObjectPath* src);
  CMPIStatus (*setHostAndNameSpaceFromObjectPath)(CMPIObjectPath* op, const CMPIObjectPath* src);
  CMPIData (*getClassQualifier)(const CMPIObjectPath* op, const char* qName, CMPIStatus* rc);
  CMPIData (*getPropertyQualifier)(const CMPIObjectPath* op, const char* pName, const char* qName,
                                   CMPIStatus* rc);
  CMPIData (*getMethodQualifier)(const CMPIObjectPath* op, const char* methodName,
                                 const char* qName, CMPIStatus* rc);
  CMPIData (*getParameterQualifier)(const CMPIObjectPath* op, const char* mName, const char* pName,
                                    const char* qName, CMPIStatus* rc);
  CMPIString* (*toString)(const CMPIObjectPath* op, CMPIStatus* rc);
};

struct CMPIInstanceFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIInstance* inst);
  CMPIInstance* (*clone)(const CMPIInstance* inst, CMPIStatus* rc);
  CMPIData (*getProperty)(const CMPIInstance* inst, const char* name, CMPIStatus* rc);
  CMPIData (*getPropertyAt)(const CMPIInstance* inst, CMPICount index, CMPIString** name,
                            CMPIStatus* rc);
  CMPICount (*getPropertyCount)(const CMPIInstance* inst, CMPIStatus* rc);
  CMPIStatus (*setProperty)(const CMPIInstance* inst, const char* name, const CMPIValue* value,
                            CMPIType type);
  CMPIObjectPath* (*getObjectPath)(const CMPIInstance* inst, CMPIStatus* rc);
  CMPIStatus (*setPropertyFilter)(CMPIInstance* inst, const char** propertyList, const char** keys);
  CMPIStatus (*setObjectPath)(CMPIInstance* inst, const CMPIObjectPath* op);
  CMPIStatus (*setPropertyWithOrigin)(const CMPIInstance* inst, const char* name,
                                      const CMPIValue* value, const CMPIType type,
                                      const char* origin);
};

struct CMPIArgsFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIArgs* as);
  CMPIArgs* (*clone)(const CMPIArgs* as, CMPIStatus* rc);
  CMPIStatus (*addArg)(const CMPIArgs* as, const char* name, const CMPIValue* value,
                       const CMPIType type);
  CMPIData (*getArg)(const CMPIArgs* as, const char* name, CMPIStatus* rc);
  CMPIData (*getArgAt)(const CMPIArgs* as, CMPICount index, CMPIString** name, CMPIStatus* rc);
  CMPICount (*getArgCount)(const CMPIArgs* as, CMPIStatus* rc);
};

struct CMPIArrayFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIArray* ar);
  CMPIArray* (*clone)(const CMPIArray* ar, CMPIStatus* rc);
  CMPICount (*getSize)(const CMPIArray* ar, CMPIStatus* rc);
  CMPIType (*getSimpleType)(const CMPIArray* ar, CMPIStatus* rc);
  CMPIData (*getElementAt)(const CMPIArray* ar, CMPICount index, CMPIStatus* rc);
  CMPIStatus (*setElementAt)(CMPIArray* ar, CMPICount index, const CMPIValue* value, CMPIType type);
};

struct CMPIEnumerationFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIEnumeration* en);
  CMPIEnumeration* (*clone)(const CMPIEnumeration* en, CMPIStatus* rc);
  CMPIData (*getNext)(const CMPIEnumeration* en, CMPIStatus* rc);
  CMPIBoolean (*hasNext)(const CMPIEnumeration* en, CMPIStatus* rc);
  CMPIArray* (*toArray)(const CMPIEnumeration* en, CMPIStatus* rc);
};

struct CMPIDateTimeFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIDateTime* dt);
  CMPIDateTime* (*clone)(const CMPIDateTime* dt, CMPIStatus* rc);
  CMPIUint64 (*getBinaryFormat)(const CMPIDateTime* dt, CMPIStatus* rc);
  CMPIString* (*getStringFormat)(const CMPIDateTime* dt, CMPIStatus* rc);
  CMPIBoolean (*isInterval)(const CMPIDateTime* dt, CMPIStatus* rc);
};

/* ---- management interfaces supplied by a provider ---- */
struct CMPIInstanceMI {
  const void* hdl;
  CMPIInstanceMIFT* ft;
};

struct CMPIInstanceMIFT {
  int ftVersion;
  int miVersion;
  const char* miName;
  CMPIStatus (*cleanup)(CMPIInstanceMI* mi, const CMPIContext* ctx, CMPIBoolean terminating);
  CMPIStatus (*enumerateInstanceNames)(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                       const CMPIResult* rslt, const CMPIObjectPath* op);
  CMPIStatus (*enumerateInstances)(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                   const CMPIResult* rslt, const CMPIObjectPath* op,
                                   const char** properties);
  CMPIStatus (*getInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* op, const char** properties);
  CMPIStatus (*createInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                               const CMPIObjectPath* op, const CMPIInstance* inst);
  CMPIStatus (*modifyInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                               const CMPIObjectPath* op, const CMPIInstance* inst,
                               const char** properties);
  CMPIStatus (*deleteInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                               const CMPIObjectPath* op);
  CMPIStatus (*execQuery)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                          const CMPIObjectPath* op, const char* query, const char* lang);
};

struct CMPIMethodMI {
  void* hdl;
  CMPIMethodMIFT* ft;
};

struct CMPIMethodMIFT {
  int ftVersion;
  int miVersion;
  const char* miName;
  CMPIStatus (*cleanup)(CMPIMethodMI* mi, const CMPIContext* ctx, CMPIBoolean terminating);
  CMPIStatus (*invokeMethod)(CMPIMethodMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                             const CMPIObjectPath* op, const char* method, const CMPIArgs* in,
                             CMPIArgs* out);
};

}  // extern "C"

#endif  // RLP_CMPI_OWN_H
