// cmpi_host: loads a CMPI provider library and runs one request against it,
// printing what the provider returned and its status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmpi_broker.h"

namespace {

using cmpi_broker::Outcome;
using cmpi_broker::ResultEvent;

constexpr char kUsage[] =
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
    "  -h               this help\n"
    "\n"
    "Exit status: 0 when the provider answered CMPI_RC_OK, 1 for any other status,\n"
    "2 when the request could not be made.\n";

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
  if (outcome.hasMessage) std::printf(" \"%s\"", outcome.message.c_str());
  std::printf("\n");
}

int fail(const std::string& text) {
  std::fprintf(stderr, "cmpi_host: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string nameSpace = "root/cimv2";
  std::string className = "IPMI_RecordLog";
  std::string providerName = "IPMI_RecordLogProvider";
  int option;
  while ((option = getopt(argc, argv, "+n:c:p:h")) != -1) {
    switch (option) {
      case 'n':
        nameSpace = optarg;
        break;
      case 'c':
        className = optarg;
        break;
      case 'p':
        providerName = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      default:
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  if (argc - optind < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string libraryPath = argv[optind];
  const std::string command = argv[optind + 1];
  const bool needsArgument = command == "get" || command == "invoke";
  if ((command != "names" && command != "instances" && !needsArgument) ||
      (argc - optind != (needsArgument ? 3 : 2))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string argument = needsArgument ? argv[optind + 2] : "";

  std::string error;
  auto library = cmpi_broker::ProviderLibrary::open(libraryPath, &error);
  if (!library) return fail("cannot load " + libraryPath + ": " + error);

  cmpi_broker::Broker broker;
  CMPIStatus factoryStatus{CMPI_RC_OK, nullptr};
  Outcome outcome;
  if (command == "invoke") {
    CMPIMethodMI* mi = library->createMethodMI(providerName, broker, &factoryStatus);
    if (mi == nullptr) return fail("no method interface from " + providerName + "_Create_MethodMI");
    outcome = cmpi_broker::invokeMethod(broker, mi, nameSpace, className, argument);
  } else {
    CMPIInstanceMI* mi = library->createInstanceMI(providerName, broker, &factoryStatus);
    if (mi == nullptr) {
      return fail("no instance interface from " + providerName + "_Create_InstanceMI");
    }
    if (command == "names") {
      outcome = cmpi_broker::enumerateInstanceNames(broker, mi, nameSpace, className);
    } else if (command == "instances") {
      outcome = cmpi_broker::enumerateInstances(broker, mi, nameSpace, className);
    } else {
      outcome = cmpi_broker::getInstance(broker, mi, nameSpace, className,
                                         {{"InstanceID", cmpi_broker::Value::chars(argument)}});
    }
  }
  print(outcome);
  std::fflush(stdout);
  return outcome.rc == CMPI_RC_OK ? 0 : 1;
}
