// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cmpi_broker.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

namespace cmpi_broker {

namespace {

// Implements an in-process object manager that drives a CMPI provider and records what it does. A
// Broker gives the provider C records whose hdl leads to the data behind them and whose function
// table points at static functions of Impl; these find the owning broker, log the call or the
// misuse, and read or change that data. Impl's vectors own the objects until the broker is
// destroyed, so record pointers stay valid between calls. A request such as getInstance makes a
// result and a path, calls the provider through its table, and finish then turns the returned
// status and the result's events into an Outcome.
constexpr int kVersion = 200;

// Providers may be driven from several threads at once, as object managers do: every
// service and every record of every broker is reached under this one lock.
std::recursive_mutex g_lock;
using Hold = std::lock_guard<std::recursive_mutex>;

// The record's hdl points into text, so text must not change once the record is handed out, and
// the object must stay at one address.
struct StringObject {
  CMPIString record;
  std::string text;
};

// Here hdl points back at the whole object. The owner is kept because the path functions receive
// no broker argument and still have to reach its logs and refusals.
struct PathObject {
  CMPIObjectPath record;
  Broker* owner;
  PathData data;
};

struct InstanceObject {
  CMPIInstance record;
  Broker* owner;
  InstanceData data;
};

// Events hold copies of what was returned, so they do not follow later changes to the provider's
// path or instance.
struct ResultObject {
  CMPIResult record;
  Broker* owner;
  std::vector<ResultEvent> events;
};

CMPIStatus status(CMPIrc rc) {
  return CMPIStatus{rc, nullptr};
}

// Accepts a null out, so the service functions can pass on the caller's rc pointer without testing
// it.
void setStatus(CMPIStatus* out, CMPIrc rc) {
  if (out != nullptr) *out = status(rc);
}

}  // namespace

// The function tables are static and shared by all brokers, so a service function has to find its
// broker through the record it is given. The vectors hold unique_ptr because growth then moves
// only the pointers: the records, whose addresses the provider keeps, stay in place.
struct Broker::Impl {
  Broker& broker;
  // A service without an entry counts as Refusal::None.
  std::map<Service, Refusal> refusals;
  // The type pathGetKey reports for character keys; CMPI_chars also makes it hand out the stored
  // characters instead of a new string record.
  CMPIType keyForm = CMPI_string;
  std::vector<std::unique_ptr<StringObject>> strings;
  std::vector<std::unique_ptr<PathObject>> paths;
  std::vector<std::unique_ptr<InstanceObject>> instances;
  std::vector<std::unique_ptr<ResultObject>> results;

  static CMPIBrokerFT brokerFT;
  static CMPIBrokerEncFT encFT;
  static CMPIBrokerExtFT extFT;
  static CMPIBrokerMemFT memFT;
  static CMPIContextFT contextFT;
  static CMPIStringFT stringFT;
  static CMPIObjectPathFT pathFT;
  static CMPIInstanceFT instanceFT;
  static CMPIResultFT resultFT;

  explicit Impl(Broker& owner) : broker(owner) {}

  Refusal refusalOf(Service service) const {
    const auto found = refusals.find(service);
    return found == refusals.end() ? Refusal::None : found->second;
  }
  void call(const std::string& what) { broker.calls_.push_back(what); }
  void misuse(const std::string& what) { broker.misuse_.push_back(what); }

  // Returns null for NullRecord and stores nothing. For NullHandle it still makes and keeps the
  // object, but its record has a null hdl that handOut registers.
  CMPIString* newString(const std::string& text, Refusal refusal) {
    if (refusal == Refusal::NullRecord) return nullptr;
    auto object = std::make_unique<StringObject>();
    object->text = text;
    // The pointer is taken from the object's own copy, after the assignment. A pointer taken from
    // the argument would dangle once the caller's string is gone.
    object->record = {refusal == Refusal::NullHandle ? nullptr : object->text.data(), &stringFT};
    strings.push_back(std::move(object));
    return handOut(&strings.back()->record);
  }

  // Takes the same refusals as newString, but hdl is the PathObject itself, which is what objectOf
  // casts back to.
  CMPIObjectPath* newPath(PathData data, Refusal refusal) {
    if (refusal == Refusal::NullRecord) return nullptr;
    auto object = std::make_unique<PathObject>();
    object->owner = &broker;
    object->data = std::move(data);
    object->record = {refusal == Refusal::NullHandle ? nullptr : object.get(), &pathFT};
    paths.push_back(std::move(object));
    return handOut(&paths.back()->record);
  }

  // Reads a value as real object managers do: CMPI_chars is the characters.
  Value read(const CMPIValue* value, CMPIType type, const std::string& where) {
    // Tested before the type, so a null pointer gives a null value even for a type the switch does
    // not support, and no misuse is noted.
    if (value == nullptr) return Value::nullOf(type);
    switch (type) {
      case CMPI_chars:
        // The pointer is not read as a CMPIValue union here; it must lead to NUL-terminated text,
        // which is copied.
        return Value::chars(reinterpret_cast<const char*>(value));
      case CMPI_string:
        if (value->string == nullptr || value->string->hdl == nullptr) return Value::nullOf(type);
        // Reads hdl directly as characters, the layout newString makes. The CMPI_string tag is
        // kept, so this value does not compare equal to a CMPI_chars value with the same text.
        return Value{CMPI_string, false, static_cast<const char*>(value->string->hdl), 0};
      case CMPI_boolean:
      case CMPI_uint8:
      case CMPI_sint8:
        // Signed types go through the unsigned member of the same width, so the upper bits stay
        // zero: a sint8 of -1 is stored as 255, and describe casts it back to print -1.
        return Value::uint(type, value->uint8);
      case CMPI_char16:
      case CMPI_uint16:
      case CMPI_sint16:
        return Value::uint(type, value->uint16);
      case CMPI_uint32:
      case CMPI_sint32:
        return Value::uint(type, value->uint32);
      case CMPI_uint64:
      case CMPI_sint64:
        return Value::uint(type, value->uint64);
      default:
        // The value becomes null instead of failing the call, so the provider still gets its
        // normal answer and the problem shows only in misuse().
        misuse(where + ": unsupported type " + std::to_string(type));
        return Value::nullOf(type);
    }
  }

  static Broker* brokerOf(const CMPIBroker* mb) { return static_cast<Broker*>(mb->hdl); }

  // Records handed out with a null hdl, so that calls on them can be reported. Made on
  // first use and never destroyed: a static map would register its destructor to run at
  // exit (__cxa_atexit, __aeabi_atexit on ARM), for a map the process needs to its end.
  static std::map<const void*, Broker*>& unmade() {
    static auto* const records = new std::map<const void*, Broker*>();
    return *records;
  }
  template <typename Record>
  Record* handOut(Record* record) {
    // A null hdl leaves no way back to the broker, so the record's address is mapped to it here.
    // The entry must be removed before the record's memory is freed, which ~Broker does.
    if (record->hdl == nullptr) unmade()[record] = &broker;
    return record;
  }

  // Resolves a record to the object behind it, or returns null. A null record is not reported,
  // because no broker can be found from it; callers that want it noted do so themselves. The cast
  // is unchecked, so Object must be the type that the record's maker stored in hdl.
  template <typename Object, typename Record>
  static Object* objectOf(const Record* record, const char* what) {
    if (record == nullptr) return nullptr;
    if (record->hdl == nullptr) {
      const auto found = unmade().find(record);
      if (found != unmade().end()) {
        found->second->impl().misuse(std::string(what) + " on an object that was not made");
      }
      return nullptr;
    }
    return static_cast<Object*>(record->hdl);
  }

  // ---- broker services ----
  static CMPIObjectPath* svcNewObjectPath(const CMPIBroker* mb, const char* ns, const char* cn,
                                          CMPIStatus* rc) {
    const Hold hold(g_lock);
    Impl& self = brokerOf(mb)->impl();
    // Logged before the refusal is looked up, so a refused call appears in calls() too.
    self.call(std::string("newObjectPath ") + (ns ? ns : "(null)") + " " + (cn ? cn : "(null)"));
    if (ns == nullptr || cn == nullptr) self.misuse("newObjectPath with a null text");
    // The status is OK even if the service is about to refuse, so a provider can notice the
    // refusal only by checking the returned pointer or its hdl.
    setStatus(rc, CMPI_RC_OK);
    // Null texts become empty ones, so a path is still made after the misuse has been noted.
    return self.newPath(PathData{ns ? ns : "", cn ? cn : "", {}},
                        self.refusalOf(Service::NewObjectPath));
  }

  static CMPIInstance* svcNewInstance(const CMPIBroker* mb, const CMPIObjectPath* op,
                                      CMPIStatus* rc) {
    const Hold hold(g_lock);
    Impl& self = brokerOf(mb)->impl();
    self.call("newInstance");
    setStatus(rc, CMPI_RC_OK);
    auto* path = objectOf<PathObject>(op, "newInstance");
    if (path == nullptr) {
      // objectOf has already reported a record with a null hdl, so only the null pointer is
      // reported here and each case is noted once.
      if (op == nullptr) self.misuse("newInstance from a null path");
      return nullptr;
    }
    const Refusal refusal = self.refusalOf(Service::NewInstance);
    if (refusal == Refusal::NullRecord) return nullptr;
    auto object = std::make_unique<InstanceObject>();
    object->owner = &self.broker;
    // The path is copied, so keys added to op afterwards do not reach the instance.
    object->data.path = path->data;
    object->record = {refusal == Refusal::NullHandle ? nullptr : object.get(), &instanceFT};
    self.instances.push_back(std::move(object));
    return self.handOut(&self.instances.back()->record);
  }

  static CMPIString* svcNewString(const CMPIBroker* mb, const char* data, CMPIStatus* rc) {
    const Hold hold(g_lock);
    Impl& self = brokerOf(mb)->impl();
    self.call(std::string("newString ") + (data ? data : "(null)"));
    setStatus(rc, CMPI_RC_OK);
    // A null text gives an empty string and is not counted as misuse, though the log shows it as
    // "(null)".
    return self.newString(data ? data : "", self.refusalOf(Service::NewString));
  }

  // ---- strings ----
  static CMPIStatus strRelease(CMPIString*) { return status(CMPI_RC_OK); }
  static const char* strGetCharPtr(const CMPIString* s, CMPIStatus* rc) {
    const Hold hold(g_lock);
    setStatus(rc, CMPI_RC_OK);
    // A string refused with NullHandle gives null characters here, while rc still says OK.
    return static_cast<const char*>(s->hdl);
  }

  // ---- object paths ----
  static CMPIStatus pathRelease(CMPIObjectPath*) { return status(CMPI_RC_OK); }
  static CMPIString* pathGetNameSpace(const CMPIObjectPath* op, CMPIStatus* rc) {
    const Hold hold(g_lock);
    auto* path = objectOf<PathObject>(op, "getNameSpace");
    if (path == nullptr) return nullptr;
    Impl& self = path->owner->impl();
    self.call("getNameSpace");
    setStatus(rc, CMPI_RC_OK);
    // The refusal for GetNameSpace acts on the string made here, not on the path.
    return self.newString(path->data.nameSpace, self.refusalOf(Service::GetNameSpace));
  }
  static CMPIString* pathGetClassName(const CMPIObjectPath* op, CMPIStatus* rc) {
    const Hold hold(g_lock);
    auto* path = objectOf<PathObject>(op, "getClassName");
    if (path == nullptr) return nullptr;
    Impl& self = path->owner->impl();
    self.call("getClassName");
    setStatus(rc, CMPI_RC_OK);
    // Class names cannot be refused, since Service has no entry for them.
    return self.newString(path->data.className, Refusal::None);
  }
  static CMPIStatus pathAddKey(CMPIObjectPath* op, const char* name, const CMPIValue* value,
                               const CMPIType type) {
    const Hold hold(g_lock);
    auto* path = objectOf<PathObject>(op, "addKey");
    if (path == nullptr) return status(CMPI_RC_ERR_INVALID_HANDLE);
    Impl& self = path->owner->impl();
    self.call(std::string("addKey ") + (name ? name : "(null)"));
    // Keys are appended without a search for the same name: a key added twice counts as two in
    // getKeyCount, and getKey answers with the first.
    path->data.keys.push_back(Property{name ? name : "", self.read(value, type, "addKey")});
    return status(CMPI_RC_OK);
  }
  // Answers with the first key of that name and marks it CMPI_keyValue, adding CMPI_nullValue if
  // the key is null. An unknown name gives CMPI_RC_ERR_NOT_FOUND, and a path that cannot be
  // resolved gives CMPI_RC_ERR_INVALID_HANDLE with zeroed data.
  static CMPIData pathGetKey(const CMPIObjectPath* op, const char* name, CMPIStatus* rc) {
    const Hold hold(g_lock);
    CMPIData data{};
    auto* path = objectOf<PathObject>(op, "getKey");
    if (path == nullptr) {
      setStatus(rc, CMPI_RC_ERR_INVALID_HANDLE);
      return data;
    }
    Impl& self = path->owner->impl();
    self.call(std::string("getKey ") + (name ? name : "(null)"));
    for (const auto& key : path->data.keys) {
      // A null name matches no key, so the search ends in the not-found answer. Testing it first
      // also keeps a null pointer out of the string comparison.
      if (name == nullptr || key.name != name) continue;
      setStatus(rc, CMPI_RC_OK);
      const Value& value = key.value;
      data.state = CMPI_keyValue;
      if (value.null) data.state |= CMPI_nullValue;
      if (value.type == CMPI_chars || value.type == CMPI_string) {
        // Stored characters come back in the form asked for. A null key may still carry
        // characters (a test's Value with null set and a text): only the state says null.
        data.type = self.keyForm;
        if (!value.null || !value.text.empty()) {
          if (self.keyForm == CMPI_chars) {
            // Points into the stored key, so it holds only until another key is added to this
            // path: the vector may then move its strings. The cast is needed because the CMPI
            // field is not const.
            data.value.chars = const_cast<char*>(value.text.c_str());
          } else {
            // Each call makes another string record, which the broker keeps to its end.
            // Refusal::None keeps a refusal set for NewString from affecting key reads.
            data.value.string = self.newString(value.text, Refusal::None);
          }
        }
      } else {
        data.type = value.type;
        if (!value.null) data.value.uint64 = value.bits;
      }
      return data;
    }
    setStatus(rc, CMPI_RC_ERR_NOT_FOUND);
    data.state = CMPI_notFound | CMPI_nullValue;
    return data;
  }
  // Counting is not written to calls(), unlike getKey and addKey.
  static CMPICount pathGetKeyCount(const CMPIObjectPath* op, CMPIStatus* rc) {
    const Hold hold(g_lock);
    auto* path = objectOf<PathObject>(op, "getKeyCount");
    setStatus(rc, path ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    return path ? static_cast<CMPICount>(path->data.keys.size()) : 0;
  }

  // ---- instances ----
  static CMPIStatus instRelease(CMPIInstance*) { return status(CMPI_RC_OK); }
  // Sets or replaces one property. The value is read before the search, so an unsupported type is
  // noted as misuse and stored as null, and the provider is still told OK.
  static CMPIStatus instSetProperty(const CMPIInstance* ci, const char* name,
                                    const CMPIValue* value, CMPIType type) {
    const Hold hold(g_lock);
    auto* instance = objectOf<InstanceObject>(ci, "setProperty");
    if (instance == nullptr) return status(CMPI_RC_ERR_INVALID_HANDLE);
    Impl& self = instance->owner->impl();
    const std::string propertyName = name ? name : "";
    self.call("setProperty " + propertyName);
    Property property{propertyName, self.read(value, type, "setProperty " + propertyName)};
    // A name already present keeps its place and takes the new value: setting A, B and A again
    // leaves two properties, with A first.
    for (auto& existing : instance->data.properties) {
      if (existing.name == propertyName) {
        existing = property;
        return status(CMPI_RC_OK);
      }
    }
    instance->data.properties.push_back(property);
    return status(CMPI_RC_OK);
  }
  static CMPICount instGetPropertyCount(const CMPIInstance* ci, CMPIStatus* rc) {
    const Hold hold(g_lock);
    auto* instance = objectOf<InstanceObject>(ci, "getPropertyCount");
    setStatus(rc, instance ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    return instance ? static_cast<CMPICount>(instance->data.properties.size()) : 0;
  }

  // ---- results ----
  static ResultObject* resultOf(const CMPIResult* rs, const char* what) {
    auto* result = objectOf<ResultObject>(rs, what);
    if (result == nullptr) return nullptr;
    Impl& self = result->owner->impl();
    self.call(what);
    // Looks at the last event only. If data follows returnDone, it is noted as misuse and becomes
    // the last event, so Outcome::done() then answers false.
    if (!result->events.empty() && result->events.back().kind == ResultEvent::Kind::Done) {
      self.misuse(std::string(what) + " after the end of the result");
    }
    return result;
  }
  static CMPIStatus resRelease(CMPIResult*) { return status(CMPI_RC_OK); }
  static CMPIStatus resReturnData(const CMPIResult* rs, const CMPIValue* value,
                                  const CMPIType type) {
    const Hold hold(g_lock);
    auto* result = resultOf(rs, "returnData");
    if (result == nullptr) return status(CMPI_RC_ERR_INVALID_HANDLE);
    ResultEvent event{ResultEvent::Kind::Data, {}, {}, {}};
    event.data = result->owner->impl().read(value, type, "returnData");
    result->events.push_back(event);
    return status(CMPI_RC_OK);
  }
  static CMPIStatus resReturnInstance(const CMPIResult* rs, const CMPIInstance* ci) {
    const Hold hold(g_lock);
    auto* result = resultOf(rs, "returnInstance");
    if (result == nullptr) return status(CMPI_RC_ERR_INVALID_HANDLE);
    auto* instance = objectOf<InstanceObject>(ci, "returnInstance");
    if (instance == nullptr) {
      // A null instance pointer is noted only here, because objectOf stays silent about it. For an
      // instance refused with NullHandle, this entry follows the one from objectOf.
      result->owner->impl().misuse("returnInstance of an instance that was not made");
      return status(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    // Copies the instance as it is now; properties set after this call do not show in the event.
    result->events.push_back(ResultEvent{ResultEvent::Kind::Instance, {}, instance->data, {}});
    return status(CMPI_RC_OK);
  }
  static CMPIStatus resReturnObjectPath(const CMPIResult* rs, const CMPIObjectPath* op) {
    const Hold hold(g_lock);
    auto* result = resultOf(rs, "returnObjectPath");
    if (result == nullptr) return status(CMPI_RC_ERR_INVALID_HANDLE);
    auto* path = objectOf<PathObject>(op, "returnObjectPath");
    if (path == nullptr) {
      result->owner->impl().misuse("returnObjectPath of a path that was not made");
      return status(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    result->events.push_back(ResultEvent{ResultEvent::Kind::ObjectPath, path->data, {}, {}});
    return status(CMPI_RC_OK);
  }
  static CMPIStatus resReturnDone(const CMPIResult* rs) {
    const Hold hold(g_lock);
    auto* result = resultOf(rs, "returnDone");
    if (result == nullptr) return status(CMPI_RC_ERR_INVALID_HANDLE);
    // A second returnDone is noted as misuse by resultOf but appended all the same, so count(Done)
    // shows how often the provider ended the result.
    result->events.push_back(ResultEvent{ResultEvent::Kind::Done, {}, {}, {}});
    return status(CMPI_RC_OK);
  }

  // ---- context ----
  static CMPIStatus ctxRelease(CMPIContext*) { return status(CMPI_RC_OK); }
};

// Slots this object manager does not offer stay null.
CMPIBrokerFT Broker::Impl::brokerFT = {.brokerCapabilities = 0,
                                       .brokerVersion = kVersion,
                                       .brokerName = "cmpi_broker test object manager"};
CMPIBrokerEncFT Broker::Impl::encFT = {.ftVersion = kVersion,
                                       .newInstance = &Impl::svcNewInstance,
                                       .newObjectPath = &Impl::svcNewObjectPath,
                                       .newString = &Impl::svcNewString};
// Holds nothing but a version, yet the table must exist because the broker record points at it.
CMPIBrokerExtFT Broker::Impl::extFT = {.ftVersion = kVersion};
CMPIBrokerMemFT Broker::Impl::memFT = {.ftVersion = kVersion};
CMPIContextFT Broker::Impl::contextFT = {.ftVersion = kVersion, .release = &Impl::ctxRelease};
CMPIStringFT Broker::Impl::stringFT = {
    .ftVersion = kVersion, .release = &Impl::strRelease, .getCharPtr = &Impl::strGetCharPtr};
CMPIObjectPathFT Broker::Impl::pathFT = {.ftVersion = kVersion,
                                         .release = &Impl::pathRelease,
                                         .getNameSpace = &Impl::pathGetNameSpace,
                                         .getClassName = &Impl::pathGetClassName,
                                         .addKey = &Impl::pathAddKey,
                                         .getKey = &Impl::pathGetKey,
                                         .getKeyCount = &Impl::pathGetKeyCount};
CMPIInstanceFT Broker::Impl::instanceFT = {.ftVersion = kVersion,
                                           .release = &Impl::instRelease,
                                           .getPropertyCount = &Impl::instGetPropertyCount,
                                           .setProperty = &Impl::instSetProperty};
CMPIResultFT Broker::Impl::resultFT = {.ftVersion = kVersion,
                                       .release = &Impl::resRelease,
                                       .returnData = &Impl::resReturnData,
                                       .returnInstance = &Impl::resReturnInstance,
                                       .returnObjectPath = &Impl::resReturnObjectPath,
                                       .returnDone = &Impl::resReturnDone};

// ---- values and records ----

Value Value::chars(const std::string& text) {
  return Value{CMPI_chars, false, text, 0};
}
// Stores the bits as given, so the caller must have zero-extended them from the width of type;
// otherwise equal numbers would compare as different.
Value Value::uint(CMPIType type, uint64_t bits) {
  return Value{type, false, "", bits};
}
// Keeps the type, so a null uint32 and a null string remain different values under operator==.
Value Value::nullOf(CMPIType type) {
  return Value{type, true, "", 0};
}

// Returns a pointer into properties, valid until that vector changes, or null if no property has
// the name.
const Property* InstanceData::find(const std::string& name) const {
  for (const auto& property : properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

// Both records carry this as hdl, which brokerOf casts back. A copied Broker would hold records
// leading to the original, so copying is deleted in the class.
Broker::Broker() : impl_(std::make_unique<Impl>(*this)) {
  record_ = {this, &Impl::brokerFT, &Impl::encFT, &Impl::extFT, &Impl::memFT};
  context_ = {this, &Impl::contextFT};
}

// The map in unmade() outlives every broker. Entries left behind would hold a dangling Broker
// pointer, and a later record at a reused address could be reported to it. This body runs before
// impl_ frees the records.
Broker::~Broker() {
  const Hold hold(g_lock);
  auto& unmade = Impl::unmade();
  for (auto it = unmade.begin(); it != unmade.end();) {
    // erase returns the following iterator; advancing an erased one would be undefined.
    it = it->second == this ? unmade.erase(it) : std::next(it);
  }
}

// Stays in force for each later call of the service until it is set again; Refusal::None lifts it.
void Broker::refuse(Service service, Refusal refusal) {
  const Hold hold(g_lock);
  impl_->refusals[service] = refusal;
}

// Meant for CMPI_string or CMPI_chars: getKey reports whatever type is set here, but makes a
// string record for anything except CMPI_chars.
void Broker::handKeysAs(CMPIType type) {
  impl_->keyForm = type;
}

// Calls newPath directly instead of the provider's service, so neither a refusal set for
// NewObjectPath nor the call log is involved.
CMPIObjectPath* Broker::makePath(const std::string& nameSpace, const std::string& className,
                                 const std::vector<Property>& keys) {
  const Hold hold(g_lock);
  return impl_->newPath(PathData{nameSpace, className, keys}, Refusal::None);
}

CMPIResult* Broker::makeResult() {
  const Hold hold(g_lock);
  auto object = std::make_unique<ResultObject>();
  object->owner = this;
  // hdl is always set here, so the record does not have to go through handOut.
  object->record = {object.get(), &Impl::resultFT};
  impl_->results.push_back(std::move(object));
  return &impl_->results.back()->record;
}

// Returns the live list, not a copy, and the lock is released on return. A further return call on
// the result may move the events, so finish copies them. The result must come from makeResult.
const std::vector<ResultEvent>& Broker::events(const CMPIResult* result) const {
  const Hold hold(g_lock);
  return static_cast<const ResultObject*>(result->hdl)->events;
}

// Empties the two logs only; refusals, the key form, objects and result events stay.
void Broker::clearRecords() {
  const Hold hold(g_lock);
  calls_.clear();
  misuse_.clear();
}

// ---- loading ----

std::unique_ptr<ProviderLibrary> ProviderLibrary::open(const std::string& path,
                                                       std::string* error) {
  // RTLD_NOW makes unresolved symbols fail here instead of during a later provider call, and
  // RTLD_LOCAL keeps the provider's symbols from resolving references in libraries loaded
  // afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read straight after the failure, because dlerror reports only the most recent error and
    // clears it.
    if (error != nullptr) *error = dlerror();
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ProviderLibrary>(new ProviderLibrary(handle));
}

// Tables and factories obtained from the library may be unmapped after this, so the object must
// outlive every use of the MI pointers it returned.
ProviderLibrary::~ProviderLibrary() {
  dlclose(handle_);
}

void* ProviderLibrary::symbol(const std::string& name) const {
  return dlsym(handle_, name.c_str());
}

// If the factory symbol is missing, null is returned and *status is not written, so the caller
// should initialise it beforehand.
CMPIInstanceMI* ProviderLibrary::createInstanceMI(const std::string& providerName,
                                                  const Broker& broker, CMPIStatus* status) const {
  using Factory = CMPIInstanceMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
  auto factory = reinterpret_cast<Factory>(symbol(providerName + "_Create_InstanceMI"));
  return factory ? factory(broker.handle(), broker.context(), status) : nullptr;
}

// Works as createInstanceMI does, with its own suffix: a provider name of "Foo" looks up
// "Foo_Create_MethodMI".
CMPIMethodMI* ProviderLibrary::createMethodMI(const std::string& providerName, const Broker& broker,
                                              CMPIStatus* status) const {
  using Factory = CMPIMethodMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
  auto factory = reinterpret_cast<Factory>(symbol(providerName + "_Create_MethodMI"));
  return factory ? factory(broker.handle(), broker.context(), status) : nullptr;
}

// ---- requests ----

bool Outcome::done() const {
  // The emptiness test must come first, since back() on an empty vector is undefined.
  return !events.empty() && events.back().kind == ResultEvent::Kind::Done;
}

size_t Outcome::count(ResultEvent::Kind kind) const {
  size_t n = 0;
  for (const auto& event : events) n += event.kind == kind ? 1 : 0;
  return n;
}

// Tells apart no message (nullMessage true), a made string (hasMessage true) and a string record
// with a null hdl, where both flags are false.
Outcome outcomeOf(const CMPIStatus& status) {
  Outcome outcome;
  outcome.rc = status.rc;
  outcome.nullMessage = status.msg == nullptr;
  if (status.msg != nullptr && status.msg->hdl != nullptr) {
    outcome.hasMessage = true;
    outcome.message = static_cast<const char*>(status.msg->hdl);  // as real object managers read it
  }
  return outcome;
}

namespace {
// The provider call is an argument of finish, so it has returned before this body runs and the
// copied events are complete.
Outcome finish(Broker& broker, const CMPIStatus& status, const CMPIResult* result) {
  Outcome outcome = outcomeOf(status);
  outcome.events = broker.events(result);
  return outcome;
}
}  // namespace

Outcome enumerateInstanceNames(Broker& broker, CMPIInstanceMI* mi, const std::string& nameSpace,
                               const std::string& className) {
  CMPIResult* result = broker.makeResult();
  CMPIObjectPath* path = broker.makePath(nameSpace, className);
  return finish(broker, mi->ft->enumerateInstanceNames(mi, broker.context(), result, path), result);
}

Outcome enumerateInstances(Broker& broker, CMPIInstanceMI* mi, const std::string& nameSpace,
                           const std::string& className, const char** properties) {
  CMPIResult* result = broker.makeResult();
  CMPIObjectPath* path = broker.makePath(nameSpace, className);
  return finish(broker, mi->ft->enumerateInstances(mi, broker.context(), result, path, properties),
                result);
}

// The keys travel inside the path, as the provider expects to read them with getKey; a null
// properties list is passed on unchanged.
Outcome getInstance(Broker& broker, CMPIInstanceMI* mi, const std::string& nameSpace,
                    const std::string& className, const std::vector<Property>& keys,
                    const char** properties) {
  CMPIResult* result = broker.makeResult();
  CMPIObjectPath* path = broker.makePath(nameSpace, className, keys);
  return finish(broker, mi->ft->getInstance(mi, broker.context(), result, path, properties),
                result);
}

Outcome invokeMethod(Broker& broker, CMPIMethodMI* mi, const std::string& nameSpace,
                     const std::string& className, const std::string& method) {
  CMPIResult* result = broker.makeResult();
  CMPIObjectPath* path = broker.makePath(nameSpace, className);
  // The two null arguments stand in place of the input and output argument records, so only
  // methods that can do without them can be driven this way.
  return finish(
      broker,
      mi->ft->invokeMethod(mi, broker.context(), result, path, method.c_str(), nullptr, nullptr),
      result);
}

// ---- readable forms ----

std::string cimTypeName(CMPIType type) {
  // CMPI_chars and CMPI_string share one name because they differ only in how the text is passed.
  switch (type) {
    case CMPI_boolean:
      return "boolean";
    case CMPI_char16:
      return "char16";
    case CMPI_uint8:
      return "uint8";
    case CMPI_uint16:
      return "uint16";
    case CMPI_uint32:
      return "uint32";
    case CMPI_uint64:
      return "uint64";
    case CMPI_sint8:
      return "sint8";
    case CMPI_sint16:
      return "sint16";
    case CMPI_sint32:
      return "sint32";
    case CMPI_sint64:
      return "sint64";
    case CMPI_chars:
    case CMPI_string:
      return "string";
    default:
      return "type 0x" + std::to_string(type);
  }
}

std::string describe(const Value& value) {
  // Comes before the type switch, so a null value carrying text or bits still prints as NULL.
  if (value.null) return "NULL";
  switch (value.type) {
    case CMPI_chars:
    case CMPI_string:
      return "\"" + value.text + "\"";
    case CMPI_sint8:
      // Narrowing first restores the sign: bits of 255 print as -1 for a sint8, while a uint8
      // falls to the default and prints 255.
      return std::to_string(static_cast<int8_t>(value.bits));
    case CMPI_sint16:
      return std::to_string(static_cast<int16_t>(value.bits));
    case CMPI_sint32:
      return std::to_string(static_cast<int32_t>(value.bits));
    case CMPI_sint64:
      return std::to_string(static_cast<int64_t>(value.bits));
    case CMPI_boolean:
      return value.bits != 0 ? "true" : "false";
    default:
      return std::to_string(value.bits);
  }
}

// Builds namespace:class, then "." before the first key and "," before the others, as in
// root/cimv2:IPMI_RecordLog.InstanceID="7".
std::string describe(const PathData& path) {
  std::string text = path.nameSpace + ":" + path.className;
  for (size_t i = 0; i < path.keys.size(); ++i) {
    text += (i == 0 ? "." : ",") + path.keys[i].name + "=" + describe(path.keys[i].value);
  }
  return text;
}

std::string rcName(CMPIrc rc) {
  switch (rc) {
    case CMPI_RC_OK:
      return "CMPI_RC_OK";
    case CMPI_RC_ERR_FAILED:
      return "CMPI_RC_ERR_FAILED";
    case CMPI_RC_ERR_NOT_FOUND:
      return "CMPI_RC_ERR_NOT_FOUND";
    case CMPI_RC_ERR_NOT_SUPPORTED:
      return "CMPI_RC_ERR_NOT_SUPPORTED";
    default:
      // Codes without a case keep their number, so none is lost from a message.
      return "CMPI rc " + std::to_string(static_cast<int>(rc));
  }
}

}  // namespace cmpi_broker
