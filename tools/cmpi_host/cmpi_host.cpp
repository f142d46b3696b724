// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// cmpi_host: loads a CMPI provider library and runs one request against it,
// printing what the provider returned and its status.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmpi_broker.h"
#include "tool_version.h"

namespace {

using cmpi_broker::Outcome;
using cmpi_broker::ResultEvent;

// Turns one command line into one request to a provider library and prints the outcome as text.
// main reads the options, checks the command and its argument count before loading anything, then
// creates just the interface the command needs: the method interface for invoke, the instance
// interface for the rest. The events and status gathered in the Outcome go to stdout through
// print, while errors go to stderr. The exit status therefore separates a provider that answered
// with an error from a request that was never made.
constexpr char usage_text[] =
    "usage: cmpi_host [-n NAMESPACE] [-c CLASS] [-p PROVIDER] LIBRARY COMMAND [ARGUMENT]\n"
    "\n"
    "Loads the provider library LIBRARY as a CMPI 2.0 object manager does and runs\n"
    "one request:\n"
    "  names            enumerate instance names\n"
    "  instances        enumerate instances\n"
    "  get INSTANCEID   get the instance whose key InstanceID is INSTANCEID\n"
    "  invoke METHOD    invoke the extrinsic method METHOD\n"
    "\n"
    "  -n NAMESPACE     name space of the request (default root/cimv2)\n"
    "  -c CLASS         class of the request (default IPMI_RecordLog)\n"
    "  -p PROVIDER      provider name, the prefix of the factories\n"
    "                   (default IPMI_RecordLogProvider)\n"
    "  -h, --help       this help\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 when the provider answered CMPI_RC_OK, 1 for any other status,\n"
    "2 when the request could not be made.\n";

// Writes the events in the order they were recorded, one line each, with an instance's properties
// indented beneath it. The status line comes last, even when there are no events.
void print(const Outcome& outcome) {
  for (const auto& event : outcome.events) {
    switch (event.kind) {
      case ResultEvent::Kind::ObjectPath:
        std::printf("path %s\n", cmpi_broker::describe(event.path).c_str());
        break;
      case ResultEvent::Kind::Instance:
        std::printf("instance %s\n", cmpi_broker::describe(event.instance.path).c_str());
        for (const auto& property : event.instance.properties) {
          std::printf("  %s (%s) = %s\n", property.name.c_str(),
                      cmpi_broker::cimTypeName(property.value.type).c_str(),
                      cmpi_broker::describe(property.value).c_str());
        }
        break;
      case ResultEvent::Kind::Data:
        std::printf("data (%s) = %s\n", cmpi_broker::cimTypeName(event.data.type).c_str(),
                    cmpi_broker::describe(event.data).c_str());
        break;
      case ResultEvent::Kind::Done:
        std::printf("done\n");
        break;
    }
  }
  std::printf("status %d %s", static_cast<int>(outcome.rc),
              cmpi_broker::rcName(outcome.rc).c_str());
  // Depends on hasMessage rather than on the text, so an empty message shows as "" and differs
  // from no message at all.
  if (outcome.hasMessage) std::printf(" \"%s\"", outcome.message.c_str());
  std::printf("\n");
}

// Returns the exit status so that main can report and leave in one statement.
int fail(const std::string& text) {
  (void)std::fprintf(stderr, "cmpi_host: %s\n", text.c_str());
  return 2;
}

// A wrong command line: what was wrong, then the usage text.
int usage_error(const std::string& text) {
  (void)std::fprintf(stderr, "cmpi_host: %s\n%s", text.c_str(), usage_text);
  return 2;
}

// How many arguments a command takes after it, or -1 for an unknown command.
int arguments_of(const std::string& command) {
  // Every command accepted here needs a branch in main: there, whatever is not invoke, names or
  // instances is run as get.
  if (command == "names" || command == "instances") return 0;
  if (command == "get" || command == "invoke") return 1;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name_space = "root/cimv2";
  std::string class_name = "IPMI_RecordLog";
  std::string provider_name = "IPMI_RecordLogProvider";
  // Lies above every character value, so the long option without a short form cannot be mistaken
  // for an option letter.
  constexpr int version_option = 256;
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, version_option},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // our own messages, naming the program rather than its path
  int flag;
  // The leading + stops at the first word that is not an option, so in "LIBRARY invoke -x" the -x
  // reaches the provider as the method name. The : after it makes a missing value come back as ':'
  // instead of '?', which allows a message of its own.
  while ((flag = getopt_long(argc, argv, "+:n:c:p:h", long_options, nullptr)) != -1) {
    switch (flag) {
      case 'n':
        name_space = optarg;
        break;
      case 'c':
        class_name = optarg;
        break;
      case 'p':
        provider_name = optarg;
        break;
      case 'h':
        (void)std::fputs(usage_text, stdout);
        return 0;
      case version_option:
        rlp_tool::print_version("cmpi_host");
        return 0;
      case ':':
        return usage_error(std::string("option -") + static_cast<char>(optopt) + " needs a value");
      default:
        // optopt holds the letter of an unknown short option but is 0 for an unknown long one,
        // whose text is then taken from the word just scanned: --foo gives "unknown option --foo".
        if (optopt != 0)
          return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
        return usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  // optind now indexes the first word after the options, so argc - optind counts LIBRARY, COMMAND
  // and any argument.
  if (argc - optind == 0) return usage_error("no LIBRARY and COMMAND given");
  if (argc - optind == 1) return usage_error("no COMMAND given after " + std::string(argv[optind]));
  const std::string library_path = argv[optind];
  const std::string command = argv[optind + 1];
  const int wanted = arguments_of(command);
  if (wanted < 0) return usage_error("unknown command " + command);
  // Leaves out LIBRARY and COMMAND: "LIBRARY get" gives 0 where 1 is wanted, and "LIBRARY names x"
  // gives 1 where 0 is.
  const int given = argc - optind - 2;
  if (given < wanted) return usage_error(command + " needs an argument");
  if (given > wanted) return usage_error("too many arguments for " + command);
  // Stays empty for the two enumerations, which do not use it.
  const std::string argument = wanted == 1 ? argv[optind + 2] : "";

  std::string error;
  // Declared before the broker and the outcome, so it is destroyed after both. The interface
  // pointers below come from this object and are used only while it lives.
  auto library = cmpi_broker::ProviderLibrary::open(library_path, &error);
  if (!library) return fail("cannot load " + library_path + ": " + error);

  cmpi_broker::Broker broker;
  CMPIStatus factory_status{CMPI_RC_OK, nullptr};
  Outcome outcome;
  if (command == "invoke") {
    CMPIMethodMI* mi = library->createMethodMI(provider_name, broker, &factory_status);
    if (mi == nullptr)
      return fail("no method interface from " + provider_name + "_Create_MethodMI");
    outcome = cmpi_broker::invokeMethod(broker, mi, name_space, class_name, argument);
  } else {
    CMPIInstanceMI* mi = library->createInstanceMI(provider_name, broker, &factory_status);
    if (mi == nullptr) {
      return fail("no instance interface from " + provider_name + "_Create_InstanceMI");
    }
    if (command == "names") {
      outcome = cmpi_broker::enumerateInstanceNames(broker, mi, name_space, class_name);
    } else if (command == "instances") {
      outcome = cmpi_broker::enumerateInstances(broker, mi, name_space, class_name);
    } else {
      // Only get arrives here, since arguments_of has already turned unknown commands away. Its
      // argument becomes the single key of the requested path.
      outcome = cmpi_broker::getInstance(broker, mi, name_space, class_name,
                                         {{"InstanceID", cmpi_broker::Value::chars(argument)}});
    }
  }
  print(outcome);
  (void)std::fflush(stdout);
  // Any status other than CMPI_RC_OK gives 1, whichever it was; the exact code is in the printed
  // status line.
  return outcome.rc == CMPI_RC_OK ? 0 : 1;
}
