// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Record-log provider: publishes the IPMI System Event Log as the one
 * instance of IPMI_RecordLog and offers the method "clearlog".
 *
 * Every request opens the SEL management library, reads or clears, and closes
 * it again before returning; nothing is cached. The only module-wide state is
 * the broker handle stored by the factories. Object managers may call from
 * several threads at once: the handle is atomic, and one SEL request (with its
 * failure report) runs at a time.
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "record_log_provider.h"
#include "sel_management.h"
#include "unique_fd.h"

namespace {

// Written by both factories (the later call wins), read by every operation, on any of
// the object manager's threads.
constinit std::atomic<const CMPIBroker*> providerBroker{nullptr};

const CMPIBroker* current_broker() {
  return providerBroker.load(std::memory_order_acquire);
}

// The SEL library is opened and closed around each request, and the failure report
// appends to one log and rotates it: one request at a time, from every thread.
// A pthread mutex: std::mutex would bring in the C++ runtime.
constinit pthread_mutex_t sel_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr char record_log_class[] = "IPMI_RecordLog";
constexpr char instance_id[] = "IPMI:IPMI BMC SEL Log";
constexpr char log_name[] = "IPMI SEL";

constexpr char no_path_text[] = "Could not construct object path";
constexpr char no_instance_text[] = "Could not construct object instance";
constexpr char no_name_space_text[] = "Could not read name space";
constexpr char method_failure_text[] = "Method failure";

// The failure report names this unit's source file, never a build path.
#ifdef __FILE_NAME__
#define RLP_SOURCE_NAME __FILE_NAME__
#else
#define RLP_SOURCE_NAME "cmpiIPMI_RecordLog.cpp"
#endif
constexpr char source_name[] = RLP_SOURCE_NAME;
#define RLP_INIT_FAILURE_FORMAT "[%s] Global Init failure\n"
// The same line, whole, for the one write to the debug log.
constexpr char report_line[] = "[" RLP_SOURCE_NAME "] Global Init failure\n";

constexpr char debug_log_path[] = "/nv/debug.log";
constexpr char old_debug_log_path[] = "/nv/debug.log.0";
constexpr off_t debug_log_limit = 131072;  // bytes; a larger log is rotated

constexpr CMPIStatus ok_status() {
  return CMPIStatus{CMPI_RC_OK, nullptr};
}
constexpr CMPIStatus not_supported_status() {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}

// A broker object counts as made only when the record and its handle exist.
template <typename Object>
bool is_made(const Object* object) {
  return object != nullptr && object->hdl != nullptr;
}

// A failure status whose message the broker makes from a fixed text. A string
// the broker did not make is not handed on.
CMPIStatus failure_status(const char* text) {
  const CMPIBroker* mb = current_broker();
  CMPIString* message = mb->eft->newString(mb, text, nullptr);
  return CMPIStatus{CMPI_RC_ERR_FAILED, is_made(message) ? message : nullptr};
}

const char* chars_of(const CMPIString* string) {
  return is_made(string) ? string->ft->getCharPtr(string, nullptr) : nullptr;
}

// The request's name space, or null when the broker gives none.
const char* name_space_of(const CMPIObjectPath* path) {
  return chars_of(path->ft->getNameSpace(path, nullptr));
}

// The text of a string key as the lookup returned it, or null when there is none.
const char* key_text(const CMPIData& key, const CMPIStatus& lookup) {
  if (lookup.rc != CMPI_RC_OK || (key.state & (CMPI_notFound | CMPI_nullValue)) != 0) {
    return nullptr;
  }
  if (key.type == CMPI_string) return chars_of(key.value.string);
  if (key.type == CMPI_chars) return key.value.chars;
  return nullptr;
}

// The debug log as the failure report may append to it: only a regular file, reached
// without a symlink, opened without blocking (a FIFO without a reader fails the open,
// one with a reader is refused like any other kind of file) and without becoming a
// controlling terminal. Mode "a" otherwise: created when missing, written at its end.
class debug_log {
 public:
  debug_log()
      : fd_(open(debug_log_path,
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666)) {}
  debug_log(const debug_log&) = delete;
  debug_log& operator=(const debug_log&) = delete;

  bool is_regular_file() const {
    struct stat status {};
    return fd_ && fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode);
  }
  // A failed or short write is not looked at, as a failed fprintf would not be.
  void append(const char* text, size_t length) const {
    [[maybe_unused]] const ssize_t written = write(fd_.get(), text, length);
  }
  // The size of the file written to, or -1 when it cannot be read.
  off_t size() const {
    struct stat status {};
    return fstat(fd_.get(), &status) == 0 ? status.st_size : -1;
  }

 private:
  rlp::unique_fd fd_;
};

// Keeps one older generation once the log passes the limit. When the log cannot be
// moved (something that cannot be removed holds the older generation's name), it is
// removed instead, so the next report starts afresh and the log never grows past the
// limit by more than one line.
void rotate_debug_log() {
  (void)remove(old_debug_log_path);
  if (rename(debug_log_path, old_debug_log_path) != 0) (void)unlink(debug_log_path);
}

// Written after GlobalParaInit failed: standard error, then the console or the
// debug log.
void reportDiagnostic() {
  (void)fprintf(stderr, RLP_INIT_FAILURE_FORMAT, source_name);
  if (UtilChannelAccessAble() != 0) {
    console_log(RLP_INIT_FAILURE_FORMAT, source_name);
    return;
  }
  off_t size = -1;
  {
    const debug_log log;
    if (!log.is_regular_file()) return;  // as a failed open: nothing written, nothing moved
    log.append(report_line, sizeof report_line - 1);
    size = log.size();
  }
  // Without a size there is nothing to decide on: leave the log where it is.
  if (size > debug_log_limit) rotate_debug_log();
}

// One SEL request: the SEL library open from construction to destruction, under the
// mutex; when it does not open, the failure report is written instead.
class sel_request {
 public:
  sel_request() {
    (void)pthread_mutex_lock(&sel_mutex);
    opened_ = GlobalParaInit() != 0;
    if (!opened_) reportDiagnostic();
  }
  ~sel_request() {
    if (opened_) GlobalParaFin();
    (void)pthread_mutex_unlock(&sel_mutex);
  }
  sel_request(const sel_request&) = delete;
  sel_request& operator=(const sel_request&) = delete;
  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
};

template <typename Value>
const CMPIValue* value_at(const Value* value) {
  return reinterpret_cast<const CMPIValue*>(value);  // NOLINT: CMPI passes values this way
}

// Answers with the record log of the request's name space and ends the answer;
// `done` is the status of a complete answer.
CMPIStatus return_record_log(const CMPIResult* result, const CMPIObjectPath* path,
                             CMPIStatus done) {
  const char* name_space = name_space_of(path);
  if (name_space == nullptr) return failure_status(no_name_space_text);

  CMPIInstance* record_log = makeRecordLogInstance(current_broker(), record_log_class, name_space);
  if (!is_made(record_log)) return failure_status(no_instance_text);
  (void)result->ft->returnInstance(result, record_log);
  (void)result->ft->returnDone(result);
  return done;
}

constinit CMPIInstanceMIFT instance_mi_ft = {
    200,
    200,
    "instanceIPMI_RecordLogProvider",
    IPMI_RecordLogProviderCleanup,
    IPMI_RecordLogProviderEnumInstanceNames,
    IPMI_RecordLogProviderEnumInstances,
    IPMI_RecordLogProviderGetInstance,
    IPMI_RecordLogProviderCreateInstance,
    IPMI_RecordLogProviderModifyInstance,
    IPMI_RecordLogProviderDeleteInstance,
    IPMI_RecordLogProviderExecQuery,
};
constinit CMPIInstanceMI instance_mi = {nullptr, &instance_mi_ft};

constinit CMPIMethodMIFT method_mi_ft = {
    200,
    200,
    "methodIPMI_RecordLogProvider",
    IPMI_RecordLogProviderMethodCleanup,
    IPMI_RecordLogProviderInvokeMethod,
};
constinit CMPIMethodMI method_mi = {nullptr, &method_mi_ft};

}  // namespace

extern "C" {

CMPIInstanceMI* IPMI_RecordLogProvider_Create_InstanceMI(const CMPIBroker* broker,
                                                         const CMPIContext* /*context*/,
                                                         CMPIStatus* /*status*/) {
  providerBroker.store(broker, std::memory_order_release);
  return &instance_mi;
}

CMPIMethodMI* IPMI_RecordLogProvider_Create_MethodMI(const CMPIBroker* broker,
                                                     const CMPIContext* /*context*/,
                                                     CMPIStatus* /*status*/) {
  providerBroker.store(broker, std::memory_order_release);
  return &method_mi;
}

CMPIStatus IPMI_RecordLogProviderCleanup(CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/,
                                         CMPIBoolean /*terminating*/) {
  return ok_status();
}

CMPIStatus IPMI_RecordLogProviderMethodCleanup(CMPIMethodMI* /*mi*/, const CMPIContext* /*context*/,
                                               CMPIBoolean /*terminating*/) {
  return ok_status();
}

CMPIStatus IPMI_RecordLogProviderCreateInstance(CMPIInstanceMI* /*mi*/,
                                                const CMPIContext* /*context*/,
                                                const CMPIResult* /*result*/,
                                                const CMPIObjectPath* /*path*/,
                                                const CMPIInstance* /*instance*/) {
  return not_supported_status();
}

CMPIStatus IPMI_RecordLogProviderModifyInstance(
    CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/, const CMPIResult* /*result*/,
    const CMPIObjectPath* /*path*/, const CMPIInstance* /*instance*/, const char** /*properties*/) {
  return not_supported_status();
}

CMPIStatus IPMI_RecordLogProviderDeleteInstance(CMPIInstanceMI* /*mi*/,
                                                const CMPIContext* /*context*/,
                                                const CMPIResult* /*result*/,
                                                const CMPIObjectPath* /*path*/) {
  return not_supported_status();
}

CMPIStatus IPMI_RecordLogProviderExecQuery(CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/,
                                           const CMPIResult* /*result*/,
                                           const CMPIObjectPath* /*path*/, const char* /*query*/,
                                           const char* /*language*/) {
  return not_supported_status();
}

CMPIObjectPath* makeRecordLogPath(const CMPIBroker* broker, const char* class_name,
                                  const char* name_space) {
  CMPIObjectPath* path = broker->eft->newObjectPath(broker, name_space, class_name, nullptr);
  if (is_made(path)) {
    (void)path->ft->addKey(path, "InstanceID", value_at(instance_id), CMPI_chars);
  }
  return path;
}

CMPIInstance* makeRecordLogInstance(const CMPIBroker* broker, const char* class_name,
                                    const char* name_space) {
  CMPIInstance* instance = nullptr;
  // The instance's path carries class and name space only; the key is a property.
  CMPIObjectPath* path = broker->eft->newObjectPath(broker, name_space, class_name, nullptr);

  const sel_request sel;
  if (!sel.opened()) return nullptr;
  const auto max_records = static_cast<CMPIUint32>(UtilSelGetMaxNumberRecord());
  const auto current_records = static_cast<CMPIUint32>(UtilSelGetCurrentNumberRecord());
  const auto enabled_state = static_cast<CMPIUint16>(UtilSelGetLogEnabled() & 0xFFFF);

  if (is_made(path)) instance = broker->eft->newInstance(broker, path, nullptr);
  if (is_made(instance)) {
    (void)instance->ft->setProperty(instance, "InstanceID", value_at(instance_id), CMPI_chars);
    (void)instance->ft->setProperty(instance, "Name", value_at(log_name), CMPI_chars);
    (void)instance->ft->setProperty(instance, "MaxNumberOfRecords", value_at(&max_records),
                                    CMPI_uint32);
    (void)instance->ft->setProperty(instance, "CurrentNumberOfRecords", value_at(&current_records),
                                    CMPI_uint32);
    (void)instance->ft->setProperty(instance, "EnabledState", value_at(&enabled_state),
                                    CMPI_uint16);
  }
  return instance;  // the SEL library is closed on the way out
}

CMPIStatus IPMI_RecordLogProviderEnumInstanceNames(CMPIInstanceMI* /*mi*/,
                                                   const CMPIContext* /*context*/,
                                                   const CMPIResult* result,
                                                   const CMPIObjectPath* path) {
  const char* name_space = name_space_of(path);
  if (name_space == nullptr) return failure_status(no_name_space_text);

  CMPIObjectPath* record_log_path =
      makeRecordLogPath(current_broker(), record_log_class, name_space);
  if (!is_made(record_log_path)) return failure_status(no_path_text);
  (void)result->ft->returnObjectPath(result, record_log_path);
  (void)result->ft->returnDone(result);
  return ok_status();
}

CMPIStatus IPMI_RecordLogProviderEnumInstances(CMPIInstanceMI* /*mi*/,
                                               const CMPIContext* /*context*/,
                                               const CMPIResult* result, const CMPIObjectPath* path,
                                               const char** /*properties*/) {
  return return_record_log(result, path, ok_status());
}

CMPIStatus IPMI_RecordLogProviderGetInstance(CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/,
                                             const CMPIResult* result, const CMPIObjectPath* path,
                                             const char** /*properties*/) {
  // The broker writes the status of the key lookup into the answer itself.
  CMPIStatus status = ok_status();
  const CMPIData key = path->ft->getKey(path, "InstanceID", &status);
  const char* requested = key_text(key, status);

  if (requested == nullptr || strcmp(requested, instance_id) != 0) {
    (void)result->ft->returnDone(result);  // any other record: an empty answer
    return status;
  }
  return return_record_log(result, path, status);
}

int IPMI_RecordLogProvider_Operation(const char* method) {
  const sel_request sel;
  if (!sel.opened()) return -1;
  if (strcasecmp(method, "clearlog") != 0) return 1;
  (void)UtilSelClrAll(1);
  return 0;
}

CMPIStatus IPMI_RecordLogProviderInvokeMethod(CMPIMethodMI* /*mi*/, const CMPIContext* /*context*/,
                                              const CMPIResult* result,
                                              const CMPIObjectPath* /*path*/, const char* method,
                                              const CMPIArgs* /*in*/, CMPIArgs* /*out*/) {
  CMPIStatus status = ok_status();
  // Each trace line is out whole before the method goes on: standard output may be a
  // fully buffered pipe into the object manager's log.
  (void)fputs("Check point 1 \n", stdout);
  (void)fflush(stdout);
  if (IPMI_RecordLogProvider_Operation(method) == 0) {
    (void)result->ft->returnDone(result);
  } else {
    status = failure_status(method_failure_text);
  }
  (void)fputs("check point 2 \n", stdout);
  (void)fflush(stdout);
  return status;
}

}  // extern "C"
