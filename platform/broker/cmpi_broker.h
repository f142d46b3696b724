// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * A small CMPI 2.0 object manager for tests and tools. It loads a provider
 * library with dlopen, finds its factories by name, and drives the operations
 * through the returned tables, like a real object manager does. Its broker
 * makes object paths, instances and strings (every record with a non-null
 * hdl; a string's hdl points at its characters), reads CMPI_chars values the
 * way real object managers do (the value pointer is the characters), records
 * every service call and everything returned through a result, and can be
 * told to refuse making an object, to provoke the provider's failure paths.
 *
 * Objects belong to the broker and live until it is destroyed.
 */
#ifndef RLP_CMPI_BROKER_H
#define RLP_CMPI_BROKER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmpi.h"  // our own declarations, with their layout check

namespace cmpi_broker {

// A value as the object manager stored it.
struct Value {
  CMPIType type = CMPI_null;
  bool null = true;
  std::string text;   // CMPI_chars / CMPI_string
  uint64_t bits = 0;  // integers and booleans, zero-extended from the tagged width

  static Value chars(const std::string& text);
  static Value uint(CMPIType type, uint64_t bits);
  static Value nullOf(CMPIType type);
  bool operator==(const Value&) const = default;
};

struct Property {
  std::string name;
  Value value;
  bool operator==(const Property&) const = default;
};

struct PathData {
  std::string nameSpace;
  std::string className;
  std::vector<Property> keys;
};

struct InstanceData {
  PathData path;
  std::vector<Property> properties;
  const Property* find(const std::string& name) const;
};

// One thing a provider returned through a result, copied when it was returned.
struct ResultEvent {
  enum class Kind { ObjectPath, Instance, Data, Done };
  Kind kind;
  PathData path;          // ObjectPath
  InstanceData instance;  // Instance
  Value data;             // Data
};

// Broker services that can be told to refuse.
enum class Service { NewObjectPath, NewInstance, NewString, GetNameSpace };
enum class Refusal {
  None,
  NullRecord,  // the service returns a null pointer
  NullHandle,  // the service returns a record whose hdl is null
};

class Broker {
 public:
  Broker();
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  const CMPIBroker* handle() const { return &record_; }
  const CMPIContext* context() const { return &context_; }

  void refuse(Service service, Refusal refusal);

  // How getKey hands back a string key: a string object (CMPI_string, the default) or the
  // characters themselves (CMPI_chars), as some object managers do.
  void handKeysAs(CMPIType type);

  // Objects made on the object manager's side for a request (not recorded as calls).
  CMPIObjectPath* makePath(const std::string& nameSpace, const std::string& className,
                           const std::vector<Property>& keys = {});
  CMPIResult* makeResult();
  const std::vector<ResultEvent>& events(const CMPIResult* result) const;

  // Services the provider called, in order: "newObjectPath root/cimv2 IPMI_RecordLog",
  // "addKey InstanceID", "setProperty Name", "returnDone", ...
  const std::vector<std::string>& calls() const { return calls_; }
  // Calls a careful provider never makes: on objects that were not made, after
  // the end of a result, with values that cannot be read.
  const std::vector<std::string>& misuse() const { return misuse_; }
  void clearRecords();

  // Internal: used by the service functions.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  CMPIBroker record_{};
  CMPIContext context_{};
  std::vector<std::string> calls_;
  std::vector<std::string> misuse_;
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
};

// A provider library opened with dlopen (RTLD_NOW | RTLD_LOCAL).
class ProviderLibrary {
 public:
  // Null (with the loader's message in *error) when the library cannot be loaded.
  static std::unique_ptr<ProviderLibrary> open(const std::string& path, std::string* error);
  ~ProviderLibrary();
  ProviderLibrary(const ProviderLibrary&) = delete;
  ProviderLibrary& operator=(const ProviderLibrary&) = delete;

  void* symbol(const std::string& name) const;
  // Looks up <providerName>_Create_InstanceMI / _Create_MethodMI and calls it;
  // null when the symbol is missing or the factory answers null.
  CMPIInstanceMI* createInstanceMI(const std::string& providerName, const Broker& broker,
                                   CMPIStatus* status) const;
  CMPIMethodMI* createMethodMI(const std::string& providerName, const Broker& broker,
                               CMPIStatus* status) const;

 private:
  explicit ProviderLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The answer of one operation, as an object manager sees it.
struct Outcome {
  CMPIrc rc = CMPI_RC_OK;
  bool hasMessage = false;  // status.msg was a made string
  bool nullMessage = true;  // status.msg was a null pointer
  std::string message;
  std::vector<ResultEvent> events;

  bool done() const;  // the last event is the end of the result
  size_t count(ResultEvent::Kind kind) const;
};

Outcome enumerateInstanceNames(Broker& broker, CMPIInstanceMI* mi, const std::string& nameSpace,
                               const std::string& className);
Outcome enumerateInstances(Broker& broker, CMPIInstanceMI* mi, const std::string& nameSpace,
                           const std::string& className, const char** properties = nullptr);
Outcome getInstance(Broker& broker, CMPIInstanceMI* mi, const std::string& nameSpace,
                    const std::string& className, const std::vector<Property>& keys,
                    const char** properties = nullptr);
Outcome invokeMethod(Broker& broker, CMPIMethodMI* mi, const std::string& nameSpace,
                     const std::string& className, const std::string& method);
// Reads a status record that a provider returned.
Outcome outcomeOf(const CMPIStatus& status);

// Readable forms, for tools and test messages.
std::string cimTypeName(CMPIType type);
std::string describe(const Value& value);
std::string describe(const PathData& path);
std::string rcName(CMPIrc rc);

}  // namespace cmpi_broker

#endif  // RLP_CMPI_BROKER_H
