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

const CMPIBroker* currentBroker() {
  return providerBroker.load(std::memory_order_acquire);
}

// The SEL library is opened and closed around each request, and the failure report
// appends to one log and rotates it: one request at a time, from every thread.
// A pthread mutex: std::mutex would bring in the C++ runtime.
constinit pthread_mutex_t selMutex = PTHREAD_MUTEX_INITIALIZER;

constexpr char kClassName[] = "IPMI_RecordLog";
constexpr char kInstanceId[] = "IPMI:IPMI BMC SEL Log";
constexpr char kLogName[] = "IPMI SEL";

constexpr char kNoPathText[] = "Could not construct object path";
constexpr char kNoInstanceText[] = "Could not construct object instance";
constexpr char kNoNameSpaceText[] = "Could not read name space";
constexpr char kMethodFailureText[] = "Method failure";

// The failure report names this unit's source file, never a build path.
#ifdef __FILE_NAME__
#define RLP_SOURCE_NAME __FILE_NAME__
#else
#define RLP_SOURCE_NAME "cmpiIPMI_RecordLog.cpp"
#endif
constexpr char kSourceName[] = RLP_SOURCE_NAME;
#define RLP_INIT_FAILURE_FORMAT "[%s] Global Init failure\n"
// The same line, whole, for the one write to the debug log.
constexpr char kReportLine[] = "[" RLP_SOURCE_NAME "] Global Init failure\n";

constexpr char kDebugLogPath[] = "/nv/debug.log";
constexpr char kOldDebugLogPath[] = "/nv/debug.log.0";
constexpr off_t kDebugLogLimit = 131072;  // bytes; a larger log is rotated

constexpr CMPIStatus okStatus() {
  return CMPIStatus{CMPI_RC_OK, nullptr};
}
constexpr CMPIStatus notSupportedStatus() {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}

// A broker object counts as made only when the record and its handle exist.
template <typename Object>
bool isMade(const Object* object) {
  return object != nullptr && object->hdl != nullptr;
}

// A failure status whose message the broker makes from a fixed text. A string
// the broker did not make is not handed on.
CMPIStatus failureStatus(const char* text) {
  const CMPIBroker* mb = currentBroker();
  CMPIString* message = mb->eft->newString(mb, text, nullptr);
  return CMPIStatus{CMPI_RC_ERR_FAILED, isMade(message) ? message : nullptr};
}

const char* charsOf(const CMPIString* string) {
  return isMade(string) ? string->ft->getCharPtr(string, nullptr) : nullptr;
}

// The request's name space, or null when the broker gives none.
const char* nameSpaceOf(const CMPIObjectPath* path) {
  return charsOf(path->ft->getNameSpace(path, nullptr));
}

// The text of a string key as the lookup returned it, or null when there is none.
const char* keyText(const CMPIData& key, const CMPIStatus& lookup) {
  if (lookup.rc != CMPI_RC_OK || (key.state & (CMPI_notFound | CMPI_nullValue)) != 0) {
    return nullptr;
  }
  if (key.type == CMPI_string) return charsOf(key.value.string);
  if (key.type == CMPI_chars) return key.value.chars;
  return nullptr;
}

// The debug log as the failure report may append to it: only a regular file, reached
// without a symlink, opened without blocking (a FIFO without a reader fails the open,
// one with a reader is refused like any other kind of file) and without becoming a
// controlling terminal. Mode "a" otherwise: created when missing, written at its end.
class DebugLog {
 public:
  DebugLog()
      : fd_(open(kDebugLogPath,
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666)) {}
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  bool isRegularFile() const {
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
void rotateDebugLog() {
  (void)remove(kOldDebugLogPath);
  if (rename(kDebugLogPath, kOldDebugLogPath) != 0) (void)unlink(kDebugLogPath);
}

// Written after GlobalParaInit failed: standard error, then the console or the
// debug log.
void reportDiagnostic() {
  (void)fprintf(stderr, RLP_INIT_FAILURE_FORMAT, kSourceName);
  if (UtilChannelAccessAble() != 0) {
    console_log(RLP_INIT_FAILURE_FORMAT, kSourceName);
    return;
  }
  off_t size = -1;
  {
    const DebugLog log;
    if (!log.isRegularFile()) return;  // as a failed open: nothing written, nothing moved
    log.append(kReportLine, sizeof kReportLine - 1);
    size = log.size();
  }
  // Without a size there is nothing to decide on: leave the log where it is.
  if (size > kDebugLogLimit) rotateDebugLog();
}

// One SEL request: the SEL library open from construction to destruction, under the
// mutex; when it does not open, the failure report is written instead.
class SelRequest {
 public:
  SelRequest() {
    (void)pthread_mutex_lock(&selMutex);
    opened_ = GlobalParaInit() != 0;
    if (!opened_) reportDiagnostic();
  }
  ~SelRequest() {
    if (opened_) GlobalParaFin();
    (void)pthread_mutex_unlock(&selMutex);
  }
  SelRequest(const SelRequest&) = delete;
  SelRequest& operator=(const SelRequest&) = delete;
  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
};

template <typename Value>
const CMPIValue* valueAt(const Value* value) {
  return reinterpret_cast<const CMPIValue*>(value);  // NOLINT: CMPI passes values this way
}

// Answers with the record log of the request's name space and ends the answer;
// `done` is the status of a complete answer.
CMPIStatus returnRecordLog(const CMPIResult* result, const CMPIObjectPath* path, CMPIStatus done) {
  const char* nameSpace = nameSpaceOf(path);
  if (nameSpace == nullptr) return failureStatus(kNoNameSpaceText);

  CMPIInstance* recordLog = makeRecordLogInstance(currentBroker(), kClassName, nameSpace);
  if (!isMade(recordLog)) return failureStatus(kNoInstanceText);
  (void)result->ft->returnInstance(result, recordLog);
  (void)result->ft->returnDone(result);
  return done;
}

constinit CMPIInstanceMIFT instanceMIFT = {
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
constinit CMPIInstanceMI instanceMI = {nullptr, &instanceMIFT};

constinit CMPIMethodMIFT methodMIFT = {
    200,
    200,
    "methodIPMI_RecordLogProvider",
    IPMI_RecordLogProviderMethodCleanup,
    IPMI_RecordLogProviderInvokeMethod,
};
constinit CMPIMethodMI methodMI = {nullptr, &methodMIFT};

}  // namespace

extern "C" {

CMPIInstanceMI* IPMI_RecordLogProvider_Create_InstanceMI(const CMPIBroker* broker,
                                                         const CMPIContext* /*context*/,
                                                         CMPIStatus* /*status*/) {
  providerBroker.store(broker, std::memory_order_release);
  return &instanceMI;
}

CMPIMethodMI* IPMI_RecordLogProvider_Create_MethodMI(const CMPIBroker* broker,
                                                     const CMPIContext* /*context*/,
                                                     CMPIStatus* /*status*/) {
  providerBroker.store(broker, std::memory_order_release);
  return &methodMI;
}

CMPIStatus IPMI_RecordLogProviderCleanup(CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/,
                                         CMPIBoolean /*terminating*/) {
  return okStatus();
}

CMPIStatus IPMI_RecordLogProviderMethodCleanup(CMPIMethodMI* /*mi*/, const CMPIContext* /*context*/,
                                               CMPIBoolean /*terminating*/) {
  return okStatus();
}

CMPIStatus IPMI_RecordLogProviderCreateInstance(CMPIInstanceMI* /*mi*/,
                                                const CMPIContext* /*context*/,
                                                const CMPIResult* /*result*/,
                                                const CMPIObjectPath* /*path*/,
                                                const CMPIInstance* /*instance*/) {
  return notSupportedStatus();
}

CMPIStatus IPMI_RecordLogProviderModifyInstance(
    CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/, const CMPIResult* /*result*/,
    const CMPIObjectPath* /*path*/, const CMPIInstance* /*instance*/, const char** /*properties*/) {
  return notSupportedStatus();
}

CMPIStatus IPMI_RecordLogProviderDeleteInstance(CMPIInstanceMI* /*mi*/,
                                                const CMPIContext* /*context*/,
                                                const CMPIResult* /*result*/,
                                                const CMPIObjectPath* /*path*/) {
  return notSupportedStatus();
}

CMPIStatus IPMI_RecordLogProviderExecQuery(CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/,
                                           const CMPIResult* /*result*/,
                                           const CMPIObjectPath* /*path*/, const char* /*query*/,
                                           const char* /*language*/) {
  return notSupportedStatus();
}

CMPIObjectPath* makeRecordLogPath(const CMPIBroker* broker, const char* className,
                                  const char* nameSpace) {
  CMPIObjectPath* path = broker->eft->newObjectPath(broker, nameSpace, className, nullptr);
  if (isMade(path)) {
    (void)path->ft->addKey(path, "InstanceID", valueAt(kInstanceId), CMPI_chars);
  }
  return path;
}

CMPIInstance* makeRecordLogInstance(const CMPIBroker* broker, const char* className,
                                    const char* nameSpace) {
  CMPIInstance* instance = nullptr;
  // The instance's path carries class and name space only; the key is a property.
  CMPIObjectPath* path = broker->eft->newObjectPath(broker, nameSpace, className, nullptr);

  const SelRequest sel;
  if (!sel.opened()) return nullptr;
  const auto maxRecords = static_cast<CMPIUint32>(UtilSelGetMaxNumberRecord());
  const auto currentRecords = static_cast<CMPIUint32>(UtilSelGetCurrentNumberRecord());
  const auto enabledState = static_cast<CMPIUint16>(UtilSelGetLogEnabled() & 0xFFFF);

  if (isMade(path)) instance = broker->eft->newInstance(broker, path, nullptr);
  if (isMade(instance)) {
    (void)instance->ft->setProperty(instance, "InstanceID", valueAt(kInstanceId), CMPI_chars);
    (void)instance->ft->setProperty(instance, "Name", valueAt(kLogName), CMPI_chars);
    (void)instance->ft->setProperty(instance, "MaxNumberOfRecords", valueAt(&maxRecords),
                                    CMPI_uint32);
    (void)instance->ft->setProperty(instance, "CurrentNumberOfRecords", valueAt(&currentRecords),
                                    CMPI_uint32);
    (void)instance->ft->setProperty(instance, "EnabledState", valueAt(&enabledState), CMPI_uint16);
  }
  return instance;  // the SEL library is closed on the way out
}

CMPIStatus IPMI_RecordLogProviderEnumInstanceNames(CMPIInstanceMI* /*mi*/,
                                                   const CMPIContext* /*context*/,
                                                   const CMPIResult* result,
                                                   const CMPIObjectPath* path) {
  const char* nameSpace = nameSpaceOf(path);
  if (nameSpace == nullptr) return failureStatus(kNoNameSpaceText);

  CMPIObjectPath* recordLogPath = makeRecordLogPath(currentBroker(), kClassName, nameSpace);
  if (!isMade(recordLogPath)) return failureStatus(kNoPathText);
  (void)result->ft->returnObjectPath(result, recordLogPath);
  (void)result->ft->returnDone(result);
  return okStatus();
}

CMPIStatus IPMI_RecordLogProviderEnumInstances(CMPIInstanceMI* /*mi*/,
                                               const CMPIContext* /*context*/,
                                               const CMPIResult* result, const CMPIObjectPath* path,
                                               const char** /*properties*/) {
  return returnRecordLog(result, path, okStatus());
}

CMPIStatus IPMI_RecordLogProviderGetInstance(CMPIInstanceMI* /*mi*/, const CMPIContext* /*context*/,
                                             const CMPIResult* result, const CMPIObjectPath* path,
                                             const char** /*properties*/) {
  // The broker writes the status of the key lookup into the answer itself.
  CMPIStatus status = okStatus();
  const CMPIData key = path->ft->getKey(path, "InstanceID", &status);
  const char* requested = keyText(key, status);

  if (requested == nullptr || strcmp(requested, kInstanceId) != 0) {
    (void)result->ft->returnDone(result);  // any other record: an empty answer
    return status;
  }
  return returnRecordLog(result, path, status);
}

int IPMI_RecordLogProvider_Operation(const char* method) {
  const SelRequest sel;
  if (!sel.opened()) return -1;
  if (strcasecmp(method, "clearlog") != 0) return 1;
  (void)UtilSelClrAll(1);
  return 0;
}

CMPIStatus IPMI_RecordLogProviderInvokeMethod(CMPIMethodMI* /*mi*/, const CMPIContext* /*context*/,
                                              const CMPIResult* result,
                                              const CMPIObjectPath* /*path*/, const char* method,
                                              const CMPIArgs* /*in*/, CMPIArgs* /*out*/) {
  CMPIStatus status = okStatus();
  // Each trace line is out whole before the method goes on: standard output may be a
  // fully buffered pipe into the object manager's log.
  (void)fputs("Check point 1 \n", stdout);
  (void)fflush(stdout);
  if (IPMI_RecordLogProvider_Operation(method) == 0) {
    (void)result->ft->returnDone(result);
  } else {
    status = failureStatus(kMethodFailureText);
  }
  (void)fputs("check point 2 \n", stdout);
  (void)fflush(stdout);
  return status;
}

}  // extern "C"
