// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Exported entry points of the record-log provider (provider name
 * "IPMI_RecordLogProvider"), which publishes the IPMI System Event Log as the
 * one instance of IPMI_RecordLog with the method "clearlog".
 *
 * An object manager finds the two factories by name and reaches everything
 * else through the tables they return; the operations are also exported under
 * their own names.
 */
#ifndef RLP_RECORD_LOG_PROVIDER_H
#define RLP_RECORD_LOG_PROVIDER_H

#include "cmpi.h"
#include "rlp_export.h"

extern "C" {

RLP_EXPORT CMPIInstanceMI* IPMI_RecordLogProvider_Create_InstanceMI(const CMPIBroker* broker,
                                                                    const CMPIContext* context,
                                                                    CMPIStatus* status);
RLP_EXPORT CMPIMethodMI* IPMI_RecordLogProvider_Create_MethodMI(const CMPIBroker* broker,
                                                                const CMPIContext* context,
                                                                CMPIStatus* status);

RLP_EXPORT CMPIStatus IPMI_RecordLogProviderCleanup(CMPIInstanceMI* mi, const CMPIContext* context,
                                                    CMPIBoolean terminating);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderEnumInstanceNames(CMPIInstanceMI* mi,
                                                              const CMPIContext* context,
                                                              const CMPIResult* result,
                                                              const CMPIObjectPath* path);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderEnumInstances(CMPIInstanceMI* mi,
                                                          const CMPIContext* context,
                                                          const CMPIResult* result,
                                                          const CMPIObjectPath* path,
                                                          const char** properties);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderGetInstance(CMPIInstanceMI* mi,
                                                        const CMPIContext* context,
                                                        const CMPIResult* result,
                                                        const CMPIObjectPath* path,
                                                        const char** properties);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderCreateInstance(CMPIInstanceMI* mi,
                                                           const CMPIContext* context,
                                                           const CMPIResult* result,
                                                           const CMPIObjectPath* path,
                                                           const CMPIInstance* instance);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderModifyInstance(
    CMPIInstanceMI* mi, const CMPIContext* context, const CMPIResult* result,
    const CMPIObjectPath* path, const CMPIInstance* instance, const char** properties);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderDeleteInstance(CMPIInstanceMI* mi,
                                                           const CMPIContext* context,
                                                           const CMPIResult* result,
                                                           const CMPIObjectPath* path);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderExecQuery(CMPIInstanceMI* mi,
                                                      const CMPIContext* context,
                                                      const CMPIResult* result,
                                                      const CMPIObjectPath* path, const char* query,
                                                      const char* language);

RLP_EXPORT CMPIStatus IPMI_RecordLogProviderMethodCleanup(CMPIMethodMI* mi,
                                                          const CMPIContext* context,
                                                          CMPIBoolean terminating);
RLP_EXPORT CMPIStatus IPMI_RecordLogProviderInvokeMethod(
    CMPIMethodMI* mi, const CMPIContext* context, const CMPIResult* result,
    const CMPIObjectPath* path, const char* method, const CMPIArgs* in, CMPIArgs* out);

/* The keyed path of the record log in the given name space: null, a path whose
 * handle is null (nothing made), or the path. */
RLP_EXPORT CMPIObjectPath* makeRecordLogPath(const CMPIBroker* broker, const char* class_name,
                                             const char* name_space);
/* The record log with its five properties read from the SEL: null, an instance
 * whose handle is null (nothing made), or the instance. */
RLP_EXPORT CMPIInstance* makeRecordLogInstance(const CMPIBroker* broker, const char* class_name,
                                               const char* name_space);

/* Runs one method against the SEL: 0 done ("clearlog", any case), 1 no such
 * method, -1 the SEL library could not be opened. */
RLP_EXPORT int IPMI_RecordLogProvider_Operation(const char* method);

}  // extern "C"

#endif  // RLP_RECORD_LOG_PROVIDER_H
