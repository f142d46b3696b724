// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The provider over an object manager whose every answer is fuzzed: objects that are
// not made (a null record or a null handle), failing statuses, name spaces that are
// missing or odd, keys of other types, states and values, a SEL library whose open
// fails and whose figures lie at the extremes. The provider's unit is compiled in, and
// this file's SEL functions stand in for the library. Checked for every operation:
// the status is OK or NOT_SUPPORTED without a message, FAILED with exactly the fixed
// text of its path (or no message when the broker made no string), or, for get
// instance, the key lookup's status as the broker wrote it; the result ends only on
// the paths that end it; the SEL library is opened and closed in balance and read
// only while open; and the broker's services are asked as the provider relies on.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "flashsim.h"
#include "fuzz_input.h"
#include "record_log_provider.h"
#include "sel_management.h"

namespace {

using fuzzinput::check;

// Both expected paths are compared with this class name, in enumerate instance names and in
// expect_instance, so a change here must match what the provider passes to newObjectPath.
constexpr char kClass[] = "IPMI_RecordLog";
// This one text has three uses: path_get_key offers it as the matching key, the expected key of an
// enumerated path is built from it, and check_instance expects it as the InstanceID property.
constexpr char kInstanceId[] = "IPMI:IPMI BMC SEL Log";
constexpr const char* kFailureTexts[] = {"Could not construct object path",
                                         "Could not construct object instance",
                                         "Could not read name space", "Method failure"};
// console_log compares the provider's format with this text, and check_debug_log prints it to
// learn the length of a report line, so the console and the log file are held to the same wording.
constexpr char kReportFormat[] = "[%s] Global Init failure\n";
constexpr char kSourceName[] = "cmpiIPMI_RecordLog.cpp";

// The broker and SEL functions have fixed C signatures with no room for a context argument, so
// they reach the current input through this pointer. It is valid only while LLVMFuzzerTestOneInput
// runs.
fuzzinput::Input* g_in = nullptr;

fuzzinput::Input& in() {
  return *g_in;
}

// ---- The SEL library, scripted by the input ----

struct Sel {
  bool open = false;
  // These are running totals for one input, not for one operation, so the checks compare them with
  // a copy taken before the operation. inits counts failed opens too, which is why inits minus
  // failed_inits must equal fins.
  int inits = 0, failed_inits = 0, fins = 0, channel_asks = 0, channel_yes = 0, reports = 0;
  std::vector<char> reads;  // 'M'ax, 'C'urrent, 'E'nabled, 'X' clear, in order
  // The last figures handed out are kept here so that check_instance can compare them with what
  // the provider published.
  int32_t max = 0, current = 0;
  int enabled = 0;
};
Sel g_sel;

// A byte below 8 picks a fixed figure, and any other takes 32 bits from the input. The signed
// figures also test the narrowing to CMPI types: -1 must be published as 4294967295 in a uint32,
// and 65538 as 2 in a uint16.
int32_t extreme() {
  static constexpr int32_t kFigures[] = {INT32_MIN, -1, 0, 1, 69630, 65535, INT32_MAX, 65538};
  const uint8_t pick = in().byte();
  return pick < 8 ? kFigures[pick] : static_cast<int32_t>(in().u32());
}

}  // namespace

extern "C" int GlobalParaInit(void) {
  check(!g_sel.open, "GlobalParaInit while the SEL library is open");
  ++g_sel.inits;
  const uint8_t twist = in().back_byte();
  // 16 of the 256 byte values make the open fail. The library then stays closed, so a provider
  // that still reads a figure or calls GlobalParaFin fails the checks in those functions.
  if (twist >= 0xF0) {
    ++g_sel.failed_inits;
    return 0;
  }
  g_sel.open = true;
  return twist >= 0xE0 ? -7 : 1;  // any non-zero value means ready
}

extern "C" void GlobalParaFin(void) {
  check(g_sel.open, "GlobalParaFin without an open SEL library");
  g_sel.open = false;
  ++g_sel.fins;
}

extern "C" int32_t UtilSelGetMaxNumberRecord(void) {
  check(g_sel.open, "a SEL figure read while the library is closed");
  g_sel.reads.push_back('M');
  return g_sel.max = extreme();
}

extern "C" int32_t UtilSelGetCurrentNumberRecord(void) {
  check(g_sel.open, "a SEL figure read while the library is closed");
  g_sel.reads.push_back('C');
  return g_sel.current = extreme();
}

extern "C" int UtilSelGetLogEnabled(void) {
  check(g_sel.open, "a SEL figure read while the library is closed");
  g_sel.reads.push_back('E');
  return g_sel.enabled = extreme();
}

extern "C" int UtilSelClrAll(int which) {
  check(g_sel.open, "a clear while the library is closed");
  check(which == 1, "a clear with an argument other than 1");
  g_sel.reads.push_back('X');
  // The answer is arbitrary because run_operation expects the same outcome of clearlog whatever
  // the clear returns.
  return extreme();
}

extern "C" int UtilChannelAccessAble(void) {
  // The console is asked only on the way out of a failed open, when the library is not open.
  check(!g_sel.open, "the console asked while the SEL library is open");
  ++g_sel.channel_asks;
  const int yes = (in().back_byte() & 1) != 0 ? 1 : 0;
  // Each yes must be followed by one console_log call, since run_operation requires reports to
  // equal channel_yes. A no must show up as a line in the debug log instead.
  g_sel.channel_yes += yes;
  return yes;
}

extern "C" void console_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* name = va_arg(args, const char*);
  va_end(args);
  check(strcmp(format, kReportFormat) == 0 && strcmp(name, kSourceName) == 0,
        "console_log without the failure report's format and source name");
  ++g_sel.reports;
}

namespace {

// ---- The object manager, its every answer scripted by the input ----

struct Str {
  // The record's hdl points back at the Str that holds it, and get_char_ptr follows it to the
  // text. A Str must therefore stay at its address once its record has been handed out.
  CMPIString record;
  std::string text;
  bool null_chars;
};
struct Path {
  CMPIObjectPath record;
  std::string ns, cn;
  std::vector<std::string> keys;  // "name=value" of each addKey
};
struct Inst {
  CMPIInstance record;
  std::vector<std::string> properties;  // "name type value" of each setProperty
};

struct World {
  // Deques are needed here because emplace_back leaves earlier elements where they are. A vector
  // would move them as it grows, and the provider's record pointers and the hdl pointers into the
  // elements would dangle.
  std::deque<Str> strings;
  std::deque<Path> paths;
  std::deque<Inst> instances;
  std::vector<std::string> events;               // what the provider returned through the result
  // An entry is added for each newString call, null answers included, so the growth of this list
  // counts requests rather than successes. message_texts grows in step, so the last entries of
  // both belong to the same call.
  std::vector<const CMPIString*> made_messages;  // newString's answers, made or not
  std::vector<std::string> message_texts;
  int path_asks = 0, instance_asks = 0, namespace_asks = 0, key_asks = 0;
  bool ns_given = false;  // the last getNameSpace made a string with characters
  std::string ns_text;
  const CMPIBroker* expected_broker = nullptr;
};
World g_world;

// Whether a service makes the object it is asked for: mostly; sometimes a null
// record, sometimes a record whose handle is null.
enum class Made { Yes, NullRecord, NullHandle };
// Bytes below 0xE0 make the object, 0xE0 to 0xEF give a null record, and 0xF0 upward give a record
// with a null handle. So 224 of 256 values succeed, and longer paths through the provider are
// still reached often.
Made made() {
  const uint8_t twist = in().back_byte();
  if (twist < 0xE0) return Made::Yes;
  return twist < 0xF0 ? Made::NullRecord : Made::NullHandle;
}

// Codes from addKey, setProperty and the result functions come from here, and no expected answer
// takes them into account, so the provider has to ignore them. Only the code written by getKey
// matters to an outcome.
CMPIStatus status_of() {
  static constexpr CMPIrc kCodes[] = {CMPI_RC_OK, CMPI_RC_ERR_FAILED, CMPI_RC_ERR_NOT_FOUND,
                                      CMPI_RC_ERR_INVALID_HANDLE};
  const uint8_t pick = in().back_byte();
  return CMPIStatus{kCodes[pick & 3], nullptr};
}

void on_broker(const CMPIBroker* mb) {
  check(mb == g_world.expected_broker, "a service asked of another broker than the last factory's");
}

// The tables are declared before they are defined because the functions below store their
// addresses in new records, while the tables in turn hold the addresses of those functions.
extern CMPIStringFT string_ft;
extern CMPIObjectPathFT path_ft;
extern CMPIInstanceFT instance_ft;

CMPIString* new_string(const std::string& text, Made how) {
  if (how == Made::NullRecord) return nullptr;
  Str& s = g_world.strings.emplace_back(Str{{nullptr, &string_ft}, text, false});
  // With NullHandle the record exists and has a function table but no handle, so a caller that
  // tests only the record pointer for null would take it for a made string.
  s.record.hdl = how == Made::Yes ? static_cast<void*>(&s) : nullptr;
  return &s.record;
}

const char* get_char_ptr(const CMPIString* string, CMPIStatus* rc) {
  // The status is OK even when the characters turn out to be null, so the provider can detect that
  // case only from the returned pointer.
  if (rc != nullptr) *rc = CMPIStatus{CMPI_RC_OK, nullptr};
  const auto* s = static_cast<const Str*>(string->hdl);
  check(s != nullptr, "getCharPtr of a string that was not made");
  if (s == nullptr || s->null_chars) return nullptr;
  return s->text.c_str();
}

CMPIString* broker_new_string(const CMPIBroker* mb, const char* data, CMPIStatus* rc) {
  on_broker(mb);
  check(rc == nullptr, "newString asked for a status record");
  CMPIString* s = new_string(data, made());
  g_world.made_messages.push_back(s);
  g_world.message_texts.emplace_back(data);
  return s;
}

CMPIObjectPath* broker_new_path(const CMPIBroker* mb, const char* ns, const char* cn,
                                CMPIStatus* rc) {
  on_broker(mb);
  check(rc == nullptr && ns != nullptr && cn != nullptr,
        "newObjectPath with a status or null text");
  // The request is counted before made() decides the outcome, so a null answer still counts as one
  // request in the expectations.
  ++g_world.path_asks;
  const Made how = made();
  if (how == Made::NullRecord) return nullptr;
  Path& p = g_world.paths.emplace_back(Path{{nullptr, &path_ft}, ns, cn, {}});
  p.record.hdl = how == Made::Yes ? static_cast<void*>(&p) : nullptr;
  return &p.record;
}

CMPIInstance* broker_new_instance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc) {
  on_broker(mb);
  check(rc == nullptr, "newInstance asked for a status record");
  // Asking for an instance of a null path, or of one without a handle, is a failure here.
  // expect_instance holds the matching rule that no instance is requested then.
  check(op != nullptr && op->hdl != nullptr, "newInstance of a path that was not made");
  ++g_world.instance_asks;
  const Made how = made();
  if (how == Made::NullRecord) return nullptr;
  Inst& i = g_world.instances.emplace_back(Inst{{nullptr, &instance_ft}, {}});
  i.record.hdl = how == Made::Yes ? static_cast<void*>(&i) : nullptr;
  return &i.record;
}

std::string value_text(const CMPIValue* value, CMPIType type) {
  // For CMPI_chars the value pointer is itself the address of the characters, not of a CMPIValue
  // that holds them, hence the cast. Types not handled here become "?", which matches no expected
  // key or property.
  if (type == CMPI_chars) return reinterpret_cast<const char*>(value);
  if (type == CMPI_uint32) return std::to_string(value->uint32);
  if (type == CMPI_uint16) return std::to_string(value->uint16);
  return "?";
}

CMPIStatus path_add_key(CMPIObjectPath* op, const char* name, const CMPIValue* value,
                        CMPIType type) {
  auto* p = static_cast<Path*>(op->hdl);
  check(p != nullptr, "addKey on a path that was not made");
  if (p != nullptr) p->keys.push_back(std::string(name) + "=" + value_text(value, type));
  return status_of();
}

CMPIString* path_get_namespace(const CMPIObjectPath* op, CMPIStatus* rc) {
  check(rc == nullptr, "getNameSpace asked for a status record");
  ++g_world.namespace_asks;
  // The flag is cleared first so that an early return for a request without a handle does not
  // leave the previous operation's answer standing.
  g_world.ns_given = false;
  if (op->hdl == nullptr) return nullptr;  // a path whose handle is gone has no name space
  static const char* const kNames[] = {"root/cimv2", "", "root/interop", "/", "a\tb c"};
  const uint8_t pick = in().byte();
  // A pick of 0 to 4 chooses a fixed name, and a larger one draws text from the input with pick -
  // 5 as its argument, so a pick of 12 passes 7.
  std::string ns = pick < 5 ? kNames[pick] : in().text(pick - 5);
  // The name is cut at its first NUL because the provider sees a C string. Without the cut,
  // ns_text would keep bytes the provider cannot see, and the later comparison of path names would
  // fail wrongly.
  ns.resize(ns.find('\0') == std::string::npos ? ns.size() : ns.find('\0'));
  const uint8_t twist = in().back_byte();
  CMPIString* s = new_string(ns, made());
  // An empty name still counts as given: the provider must go on with "" and pass it to
  // newObjectPath. Only a missing string, handle or character pointer means there is no name
  // space.
  g_world.ns_given = s != nullptr && s->hdl != nullptr;
  g_world.ns_text = ns;
  if (g_world.ns_given && twist >= 0xF0) {
    static_cast<Str*>(s->hdl)->null_chars = true;  // a string without characters
    g_world.ns_given = false;
  }
  return s;
}

// What the last getKey answered, and what it wrote into the caller's status.
struct KeyAnswer {
  // This is the caller's status as it stands after the lookup. When the broker writes nothing, it
  // is a copy of what the provider had put there before the call.
  CMPIStatus written;
  bool wrote;
  bool accepted;  // the key is the record log's, as the provider must read it
};
KeyAnswer g_key;

CMPIData path_get_key(const CMPIObjectPath* op, const char* name, CMPIStatus* rc) {
  (void)op;
  check(strcmp(name, "InstanceID") == 0, "getKey of another key than InstanceID");
  check(rc != nullptr, "getKey without the operation's status record");
  ++g_world.key_asks;
  static constexpr CMPIType kTypes[] = {CMPI_string, CMPI_chars, CMPI_uint32,
                                        CMPI_ref,    CMPI_null,  CMPI_string | CMPI_ARRAY};
  static constexpr CMPIValueState kStates[] = {CMPI_keyValue,  CMPI_goodValue,
                                               CMPI_nullValue, CMPI_notFound,
                                               CMPI_badValue,  CMPI_keyValue | CMPI_nullValue};
  static const char* const kTexts[] = {kInstanceId, "ipmi:ipmi bmc sel log",
                                       "IPMI:IPMI BMC SEL Log ", "IPMI:IPMI BMC SEL", ""};
  const uint8_t form = in().byte();
  CMPIData data{};
  // One byte chooses both type and state: a form of 30 gives 30 % 6 = 0, CMPI_string, and (30 >>
  // 3) % 6 = 3, CMPI_notFound. From 0xF0 upward the type is any 16-bit value, so the provider also
  // meets types that are not in the table.
  data.type = form < 0xF0 ? kTypes[form % 6] : in().u16();
  data.state = kStates[(form >> 3) % 6];
  const uint8_t pick = in().byte();
  // The fixed texts after the first are near misses: other case, a trailing space, a missing end
  // and the empty string. Only an exact match is accepted, unlike the method name, which is
  // compared without regard to case.
  std::string text = pick < 5 ? kTexts[pick] : in().text(pick - 5);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  bool text_given = false;
  static std::string chars;  // lives until the next lookup
  if (data.type == CMPI_string) {
    const Made how = made();
    data.value.string = new_string(text, how);
    text_given = how == Made::Yes;
    if (text_given && in().back_byte() >= 0xF0) {
      static_cast<Str*>(data.value.string->hdl)->null_chars = true;
      text_given = false;
    }
  } else if (data.type == CMPI_chars) {
    chars = text;
    text_given = in().back_byte() < 0xF0;
    data.value.chars = text_given ? chars.data() : nullptr;
  } else {
    // The value is a plain number for the remaining types, including CMPI_string with the array
    // flag. A provider that took it for a string without comparing the whole type would follow
    // that number as a pointer.
    data.value.uint64 = in().u32();
  }
  // The broker may leave the status alone, or write any code, with or without a message.
  const uint8_t how = in().back_byte();
  g_key.wrote = how < 0xC0;
  if (g_key.wrote) {
    g_key.written = status_of();
    // The message is made with new_string and not broker_new_string, so it does not enter
    // made_messages. check_answer relies on this when it demands that the provider asked for no
    // message of its own.
    if ((how & 1) != 0) g_key.written.msg = new_string("key lookup", made());
    *rc = g_key.written;
  } else {
    // Since the status is left alone here, the key can be accepted only if the provider
    // initialised its status to CMPI_RC_OK before the call.
    g_key.written = *rc;
  }
  // All four conditions must hold. Only the not-found and null bits refuse a state, so
  // CMPI_goodValue passes as well as CMPI_keyValue, while CMPI_keyValue combined with
  // CMPI_nullValue is refused.
  g_key.accepted = g_key.written.rc == CMPI_RC_OK &&
                   (data.state & (CMPI_notFound | CMPI_nullValue)) == 0 && text_given &&
                   text == kInstanceId;
  return data;
}

CMPIStatus instance_set_property(const CMPIInstance* inst, const char* name, const CMPIValue* value,
                                 CMPIType type) {
  auto* i = static_cast<Inst*>(inst->hdl);
  check(i != nullptr, "setProperty on an instance that was not made");
  if (i != nullptr) {
    // The numeric type is recorded with the value, so a right figure published under a wrong CMPI
    // type still fails the comparison in check_instance.
    i->properties.push_back(std::string(name) + " " + std::to_string(type) + " " +
                            value_text(value, type));
  }
  return status_of();
}

CMPIStatus result_object_path(const CMPIResult*, const CMPIObjectPath* op) {
  // No expected list contains "path not made", so returning such a path fails the event check in
  // check_answer. The "instance not made" event works the same way.
  g_world.events.push_back(op != nullptr && op->hdl != nullptr ? "path" : "path not made");
  return status_of();
}
CMPIStatus result_instance(const CMPIResult*, const CMPIInstance* inst) {
  g_world.events.push_back(inst != nullptr && inst->hdl != nullptr ? "instance"
                                                                   : "instance not made");
  return status_of();
}
CMPIStatus result_done(const CMPIResult*) {
  g_world.events.push_back("done");
  return status_of();
}

// Only the services the provider relies on are filled in; any other is null, so a
// call of it crashes the target.
CMPIStringFT string_ft = {.ftVersion = 200, .getCharPtr = get_char_ptr};
CMPIObjectPathFT path_ft = {.ftVersion = 200,
                            .getNameSpace = path_get_namespace,
                            .addKey = path_add_key,
                            .getKey = path_get_key};
CMPIInstanceFT instance_ft = {.ftVersion = 200, .setProperty = instance_set_property};
CMPIResultFT result_ft = {.ftVersion = 200,
                          .returnInstance = result_instance,
                          .returnObjectPath = result_object_path,
                          .returnDone = result_done};
CMPIBrokerEncFT broker_eft = {.ftVersion = 200,
                              .newInstance = broker_new_instance,
                              .newObjectPath = broker_new_path,
                              .newString = broker_new_string};
// Both brokers share one function table and differ only in address, which is what on_broker
// compares to find out which factory call the provider remembered.
CMPIBroker g_brokers[2] = {{.eft = &broker_eft}, {.eft = &broker_eft}};

// ---- The expected answers ----

struct Expected {
  // An Expected left at its defaults means an OK status, no message and an untouched result, which
  // is what both cleanup operations must give.
  CMPIrc rc = CMPI_RC_OK;
  const char* text = nullptr;  // the failure's fixed text
  bool lookup = false;         // the key lookup's status, as the broker left it
  std::vector<std::string> events;
};

// The three forms of answer are tested in turn: the key lookup's status, then a bare code, then a
// failure with a fixed text. The first match returns, so lookup takes precedence over text.
void check_answer(const CMPIStatus& got, const Expected& want, const World& before) {
  check(g_world.events == want.events, "the result was not ended or filled as its path does");
  const size_t asked = g_world.made_messages.size() - before.made_messages.size();
  if (want.lookup) {
    // The message is compared by pointer, so the provider must hand back the very record that
    // getKey wrote, even if that record has a null handle.
    check(got.rc == g_key.written.rc && got.msg == g_key.written.msg && asked == 0,
          "get instance did not answer the key lookup's status");
    return;
  }
  if (want.text == nullptr) {
    check(got.rc == want.rc && got.msg == nullptr && asked == 0, "a status other than its table's");
    return;
  }
  check(got.rc == CMPI_RC_ERR_FAILED, "a failure without CMPI_RC_ERR_FAILED");
  // Testing asked == 1 first also guards back(), which must not be called on an empty list.
  check(asked == 1 && g_world.message_texts.back() == want.text,
        "a failure without exactly its one fixed text");
  const CMPIString* made_message = g_world.made_messages.back();
  const bool was_made = made_message != nullptr && made_message->hdl != nullptr;
  // A message record with a null handle must not reach the caller: the status then carries null,
  // just as when newString returned null.
  check(got.msg == (was_made ? made_message : nullptr),
        "a failure message the broker did not make, or a made one dropped");
  // This tests the expectation itself, so that a mistyped text in run_operation or expect_instance
  // cannot pass unnoticed.
  bool known = false;
  for (const char* t : kFailureTexts) known = known || strcmp(t, want.text) == 0;
  check(known, "a failure text outside the table");
}

// What the provider published, checked against the figures the SEL gave.
void check_instance(const Inst& inst) {
  // The list fixes the order of the setProperty calls as well as their names, types and values.
  // The figures are converted as the provider must convert them: a current figure of -1 is
  // expected as 4294967295, and an enabled figure of 69630 as 4094.
  const std::vector<std::string> want = {
      "InstanceID " + std::to_string(CMPI_chars) + " " + kInstanceId,
      "Name " + std::to_string(CMPI_chars) + " IPMI SEL",
      "MaxNumberOfRecords " + std::to_string(CMPI_uint32) + " " +
          std::to_string(static_cast<uint32_t>(g_sel.max)),
      "CurrentNumberOfRecords " + std::to_string(CMPI_uint32) + " " +
          std::to_string(static_cast<uint32_t>(g_sel.current)),
      "EnabledState " + std::to_string(CMPI_uint16) + " " +
          std::to_string(static_cast<uint32_t>(g_sel.enabled) & 0xFFFF)};
  check(inst.properties == want, "the instance's properties are not the SEL's figures");
}

// Enumerate instances, and get instance with the record log's key, from the name space on.
Expected expect_instance(const World& before, const Sel& sel_before, bool name_space_given) {
  Expected e;
  check(g_world.namespace_asks == before.namespace_asks + 1, "the name space not read once");
  if (!name_space_given) {
    e.text = "Could not read name space";
    check(g_sel.inits == sel_before.inits && g_world.path_asks == before.path_asks,
          "the instance went on without a name space");
    return e;
  }
  check(g_world.path_asks == before.path_asks + 1, "the instance's path was not asked for once");
  // A null record adds nothing to the deque, but one with a null handle does. In that second case
  // the arguments of the request can still be checked, although the path counts as not made.
  const Path* path = g_world.paths.size() > before.paths.size() ? &g_world.paths.back() : nullptr;
  if (path != nullptr) {
    check(path->ns == g_world.ns_text && path->cn == kClass && path->keys.empty(),
          "the instance's path is not the bare class in the request's name space");
  }
  // This holds even when the path was not made: the provider opens the library and reads the
  // figures before the missing path ends the operation.
  check(g_sel.inits == sel_before.inits + 1, "the SEL library was not opened once");
  if (g_sel.failed_inits > sel_before.failed_inits) {
    check(g_sel.fins == sel_before.fins && g_sel.channel_asks == sel_before.channel_asks + 1,
          "a failed open without one report, or closed");
    e.text = "Could not construct object instance";
    return e;
  }
  check(g_sel.fins == sel_before.fins + 1, "the SEL library was not closed once");
  // sel_before.reads is a prefix of the current list, so skipping its length leaves only this
  // operation's reads. Max, current and enabled must each appear once, in that order.
  check(std::vector<char>(g_sel.reads.begin() + static_cast<long>(sel_before.reads.size()),
                          g_sel.reads.end()) == std::vector<char>{'M', 'C', 'E'},
        "the figures were not read once each, in order");
  const bool path_made = path != nullptr && path->record.hdl != nullptr;
  check(g_world.instance_asks == before.instance_asks + (path_made ? 1 : 0),
        "an instance asked for without a made path, or not asked for");
  const Inst* inst =
      g_world.instances.size() > before.instances.size() ? &g_world.instances.back() : nullptr;
  // Three different causes share one text: no made path, a null instance record and an instance
  // with a null handle. No events are expected, so the result must not be ended.
  if (!path_made || inst == nullptr || inst->record.hdl == nullptr) {
    e.text = "Could not construct object instance";
    return e;
  }
  check_instance(*inst);
  e.events = {"instance", "done"};
  return e;
}

// The handle is only ever tested for null by these services, so pointing it at the request itself
// is enough to mark it as present.
CMPIObjectPath g_request{nullptr, &path_ft};

std::string method_name() {
  static const char* const kNames[] = {"clearlog",  "ClearLog",  "CLEARLOG", "clearlo",
                                       "clearlogs", "clearlog ", "",         "reset"};
  const uint8_t pick = in().byte();
  // The first three names must clear the log, since case is ignored. The other fixed ones, such as
  // "clearlo" and "clearlog " with its space, must be refused without touching the SEL.
  std::string name = pick < 8 ? kNames[pick] : in().text(pick - 8);
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  return name;
}

std::string g_nv;  // where /nv/ is mapped

off_t debug_log_size() {
  struct stat st {};
  // -1 stands for a missing file, which keeps it apart from an empty one of size 0.
  // check_debug_log depends on the difference to notice a rotation.
  return stat((g_nv + "/debug.log").c_str(), &st) == 0 ? st.st_size : -1;
}

// A failed open appends one report line to the debug log, rotated past 128 KiB, unless
// the console took it.
void check_debug_log(off_t before, const Sel& sel_before) {
  char line[128];
  const int length = snprintf(line, sizeof line, kReportFormat, kSourceName);
  // A line is expected in the file only if the console was asked during this operation and said
  // no. A yes sends the report to console_log and must leave the file as it was.
  const bool appended =
      g_sel.channel_asks > sel_before.channel_asks && g_sel.channel_yes == sel_before.channel_yes;
  // A missing log counts as size 0 rather than -1. The report line is 45 bytes long, so the first
  // report must leave a file of exactly 45 bytes.
  const off_t grown = std::max<off_t>(before, 0) + length;
  const off_t now = debug_log_size();
  if (!appended) {
    check(now == before, "the debug log changed without a failure report for it");
  } else {
    // With 1000 bytes before, only 1045 is accepted. With 131040 before, the line brings the file
    // to 131085, past 131072, so the log may also be gone, having been rotated away.
    check(now == grown || (now == -1 && grown > 131072),
          "a failure report did not append its line to the debug log, or rotate it");
  }
}

void run_operation(uint8_t code, CMPIInstanceMI* imi, CMPIMethodMI* mmi) {
  const off_t log_before = debug_log_size();
  // The copied records still hold handles into g_world, not into the copy. Only counters and
  // container sizes may be taken from it.
  const World before = g_world;
  const Sel sel_before = g_sel;
  g_world.events.clear();
  // Eight of 256 byte values send a request without a handle. path_get_namespace answers null for
  // it, so the provider must report that it could not read the name space.
  g_request.hdl = (in().back_byte() >= 0xF8) ? nullptr : &g_request;
  CMPIResult result{&g_world, &result_ft};
  CMPIContext context{nullptr, nullptr};
  CMPIObjectPath* path = &g_request;
  Expected want;
  CMPIStatus got{};
  const auto name_space = [&] {
    // The count is tested along with the flag because ns_given keeps its value between operations,
    // and an old answer must not pass for a new one.
    return g_world.namespace_asks == before.namespace_asks + 1 && g_world.ns_given;
  };
  switch (code % 10) {
    case 0: {
      got = imi->ft->enumerateInstanceNames(imi, &context, &result, path);
      check(g_world.namespace_asks == before.namespace_asks + 1, "the name space not read once");
      const bool given = name_space();
      const std::string ns = g_world.ns_text;
      check(g_sel.inits == sel_before.inits, "instance names opened the SEL library");
      if (!given) {
        want.text = "Could not read name space";
        break;
      }
      check(g_world.path_asks == before.path_asks + 1, "the path was not asked for once");
      const Path* p = g_world.paths.size() > before.paths.size() ? &g_world.paths.back() : nullptr;
      // A null record and a null handle must end in the same failure, with neither a path nor a
      // done event in the result.
      if (p == nullptr || p->record.hdl == nullptr) {
        want.text = "Could not construct object path";
        break;
      }
      check(p->ns == ns && p->cn == kClass &&
                p->keys == std::vector<std::string>{std::string("InstanceID=") + kInstanceId},
            "the path is not the record log's in the request's name space");
      want.events = {"path", "done"};
      break;
    }
    case 1:
      got = imi->ft->enumerateInstances(imi, &context, &result, path, nullptr);
      want = expect_instance(before, sel_before, name_space());
      break;
    case 2: {
      g_key = KeyAnswer{};
      got = imi->ft->getInstance(imi, &context, &result, path, nullptr);
      check(g_world.key_asks == before.key_asks + 1, "the key was not looked up once");
      if (!g_key.accepted) {
        // A refused key must stop the operation before the name space is read or the SEL library
        // is opened.
        check(g_sel.inits == sel_before.inits && g_world.namespace_asks == before.namespace_asks,
              "another key went on to build the instance");
        want.events = {"done"};  // an empty answer
        want.lookup = true;
        break;
      }
      want = expect_instance(before, sel_before, name_space());
      // On success the answer is the status from the key lookup, message included. When building
      // the instance failed, the fixed text applies instead and the lookup's status is dropped.
      want.lookup = want.text == nullptr;
      break;
    }
    case 3: {
      const std::string name = method_name();
      got = mmi->ft->invokeMethod(mmi, &context, &result, path, name.c_str(), nullptr, nullptr);
      // The open is expected for any method name, even one that is then refused, so an unknown
      // method also opens and closes the library.
      check(g_sel.inits == sel_before.inits + 1, "a method did not open the SEL library once");
      const size_t reads = g_sel.reads.size() - sel_before.reads.size();
      if (g_sel.failed_inits > sel_before.failed_inits) {
        check(g_sel.fins == sel_before.fins && reads == 0 &&
                  g_sel.channel_asks == sel_before.channel_asks + 1,
              "a failed open went on, or closed, or did not report");
        want.text = "Method failure";
        break;
      }
      check(g_sel.fins == sel_before.fins + 1, "a method did not close the SEL library once");
      if (strcasecmp(name.c_str(), "clearlog") == 0) {
        check(reads == 1 && g_sel.reads.back() == 'X', "clearlog did not clear, once");
        // The result is ended only after a clear. A refused name or a failed open leaves the event
        // list empty.
        want.events = {"done"};
      } else {
        check(reads == 0, "another method touched the SEL");
        want.text = "Method failure";
      }
      break;
    }
    case 4:
      got = imi->ft->createInstance(imi, &context, &result, path, nullptr);
      want.rc = CMPI_RC_ERR_NOT_SUPPORTED;
      break;
    case 5:
      got = imi->ft->modifyInstance(imi, &context, &result, path, nullptr, nullptr);
      want.rc = CMPI_RC_ERR_NOT_SUPPORTED;
      break;
    case 6:
      got = imi->ft->deleteInstance(imi, &context, &result, path);
      want.rc = CMPI_RC_ERR_NOT_SUPPORTED;
      break;
    case 7:
      got = imi->ft->execQuery(imi, &context, &result, path, "SELECT * FROM IPMI_RecordLog", "WQL");
      want.rc = CMPI_RC_ERR_NOT_SUPPORTED;
      break;
    case 8:
      // Bit 4 of the code supplies the terminating argument: code 8 passes false, while 18 picks
      // the same case and passes true.
      got = imi->ft->cleanup(imi, &context, (code & 0x10) != 0);
      break;
    default:
      got = mmi->ft->cleanup(mmi, &context, (code & 0x10) != 0);
      break;
  }
  check_answer(got, want, before);
  // Cases 4 to 9 have answers that depend on nothing, so neither the broker nor the SEL library
  // may have been used.
  if (code % 10 >= 4) {
    check(g_world.path_asks == before.path_asks &&
              g_world.namespace_asks == before.namespace_asks &&
              g_world.key_asks == before.key_asks && g_sel.inits == sel_before.inits,
          "a constant answer asked the broker or the SEL library");
  }
  // These totals cover all operations on this input so far, so an imbalance is caught right after
  // the operation that caused it.
  check(!g_sel.open && g_sel.inits - g_sel.failed_inits == g_sel.fins,
        "the SEL library was not closed after the operation");
  check(g_sel.reports == g_sel.channel_yes && g_sel.channel_asks == g_sel.failed_inits,
        "a failure report not made once per failed open, or not through the console");
  check_debug_log(log_before, sel_before);
}

void setup_once() {
  static bool done = false;
  // The fuzzer calls the entry point many times in one process, while the directory, the mapping
  // and the exit handler must be set up once.
  if (done) return;
  done = true;
  const char* base = getenv("RLP_TEST_TMP");
  std::string dir = std::string(base != nullptr ? base : "/tmp") + "/fuzz_provider.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and dir
  // holds the real name only after this call.
  if (mkdtemp(dir.data()) == nullptr) abort();
  g_nv = dir;
  // The failure report's debug log goes where the simulator maps /nv/.
  const std::string map = "map /nv/ " + dir + "/\n";
  if (flashsim_load_text(map.c_str()) != 0) abort();
  // Both log files are removed first because rmdir works only on an empty directory. The lambda
  // captures nothing, as atexit takes a plain function, and so reads the path from g_nv.
  atexit([] {
    for (const char* name : {"/debug.log", "/debug.log.0"}) unlink((g_nv + name).c_str());
    rmdir(g_nv.c_str());
  });
  // The method prints its check points: the fuzzer needs none of them.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setup_once();
  fuzzinput::Input input(data, size);
  g_in = &input;
  // Both records start afresh so that an input gives the same counts whatever ran before it. The
  // debug log on disk does carry over, which is why its size is measured before each operation.
  g_sel = Sel{};
  g_world = World{};
  // Bit 0 selects the instance factory's broker, bit 1 the method factory's, and the top three
  // bits the number of operations. A head of 0x62 uses brokers 0 and 1 and allows 3 + 1 = 4
  // operations.
  const uint8_t head = input.byte();
  // The status starts with a code the factories have no reason to write, so any write to it, even
  // of CMPI_RC_OK, is noticed.
  CMPIStatus untouched{CMPI_RC_ERR_ACCESS_DENIED, nullptr};
  // One or both factories, on one broker or two: the later call's broker is the one used.
  g_world.expected_broker = &g_brokers[head & 1];
  // The order of the two factory calls matters: the instance factory runs second, so its broker is
  // the one on_broker expects, including for methods.
  CMPIMethodMI* mmi =
      IPMI_RecordLogProvider_Create_MethodMI(&g_brokers[(head >> 1) & 1], nullptr, &untouched);
  CMPIInstanceMI* imi =
      IPMI_RecordLogProvider_Create_InstanceMI(&g_brokers[head & 1], nullptr, &untouched);
  check(untouched.rc == CMPI_RC_ERR_ACCESS_DENIED && untouched.msg == nullptr,
        "a factory wrote the caller's status");
  check(imi != nullptr && mmi != nullptr && imi->hdl == nullptr && mmi->hdl == nullptr,
        "a factory did not answer its record");
  // The repeated call names the same broker, so the expected one stays right. It also passes a
  // null status, which the factory must accept.
  check(imi == IPMI_RecordLogProvider_Create_InstanceMI(&g_brokers[head & 1], nullptr, nullptr),
        "a factory answered another record the second time");
  // Between one and eight operations run on the same records, fewer if the input runs out, so
  // state left over from one operation can show up in the next.
  for (int n = 1 + (head >> 5); n > 0 && !input.empty(); --n) run_operation(input.byte(), imi, mmi);
  // The input is a local variable, so the pointer is cleared before it goes out of scope.
  g_in = nullptr;
  return 0;
}
