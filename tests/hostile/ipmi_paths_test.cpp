// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The IPMI SEL library's paths in a hostile neighbourhood: the IPMI device that
// RLP_IPMI_DEVICE names and the console, each with whatever can be put there (missing,
// a file, a symlink to one, a FIFO with or without a writer, a directory, a device,
// unreadable). Entry points: the provider's enumerate instances through the test
// object manager and IPMI_RecordLogProvider_Operation, both over this library (linked
// into the test, as in tests/ipmi_sel), and the library's own GlobalParaInit. Each run
// is a child process with a time limit; nothing but the provider's own files changes.
#include <fcntl.h>
#include <flashsim.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "cmpi_broker.h"
#include "fake_bmc.h"
#include "hostile_support.h"
#include "record_log_provider.h"
#include "sel_management.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kReportLine[] = "[cmpiIPMI_RecordLog.cpp] Global Init failure\n";

enum class Entry { Cmpi, Operation, Init };
constexpr hostile::EntryPoint<Entry> kEntries[] = {
    {Entry::Cmpi, "enumerate instances"},
    {Entry::Operation, "IPMI_RecordLogProvider_Operation"},
    {Entry::Init, "GlobalParaInit"},
};

class HostileIpmiPaths : public ::testing::Test {
 public:
  std::string path(const char* name) const { return dir_.file(name); }
  int fifoHolder_ = -1;

 protected:
  void SetUp() override {
    fake_bmc::reset();
    unsetenv("RLP_IPMI_DEVICE");
    fs::create_directories(path("nv"));
    fs::create_directories(path("outside"));
    rlp::test::write_file(path("outside/target"), std::string_view("not the BMC\n"));
    ASSERT_EQ(flashsim_load_text(("map /nv/ " + path("nv") + "/\n").c_str()), 0);
    std::string error;
    library_ = cmpi_broker::ProviderLibrary::open(RLP_PROVIDER_LIBRARY, &error);
    ASSERT_TRUE(library_) << error;
    instanceMI_ = library_->createInstanceMI("IPMI_RecordLogProvider", broker_, nullptr);
    ASSERT_NE(instanceMI_, nullptr);
  }
  void TearDown() override {
    flashsim_reset();
    if (fifoHolder_ >= 0) (void)close(fifoHolder_);
  }

  // One run in a child: "rc=N message", "result=N" or "init=N" on standard output.
  rlp::test::ChildResult run(Entry entry) {
    return hostile::boundedRun([&] {
      switch (entry) {
        case Entry::Cmpi: {
          const auto o =
              cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
          std::printf("rc=%d %s\n", static_cast<int>(o.rc), o.message.c_str());
          break;
        }
        case Entry::Operation: {
          auto* operation = reinterpret_cast<decltype(IPMI_RecordLogProvider_Operation)*>(
              library_->symbol("IPMI_RecordLogProvider_Operation"));
          std::printf("result=%d\n", operation("clearlog"));
          break;
        }
        case Entry::Init: {
          const int opened = GlobalParaInit();
          std::printf("init=%d requests=%zu\n", opened, fake_bmc::requests().size());
          GlobalParaFin();
          break;
        }
      }
      return 0;
    });
  }

  static std::string answer(Entry entry, bool opened) {
    switch (entry) {
      case Entry::Cmpi:
        return opened ? "rc=0 \n" : "rc=1 Could not construct object instance\n";
      case Entry::Operation:
        return opened ? "result=0\n" : "result=-1\n";
      case Entry::Init:
        return opened ? "init=1 requests=1\n" : "init=0 requests=0\n";
    }
    return "";
  }

  rlp::test::TempDir dir_;
  cmpi_broker::Broker broker_;
  std::unique_ptr<cmpi_broker::ProviderLibrary> library_;
  CMPIInstanceMI* instanceMI_ = nullptr;
};

// Whatever RLP_IPMI_DEVICE names must be the driver's character device: anything else
// fails the open at once, before any request, and is neither read nor written.
TEST_F(HostileIpmiPaths, DeviceNeighbours) {
  struct DeviceCase {
    const char* name;
    bool needsRoot, needsNonRoot;
    std::function<void(HostileIpmiPaths&)> place;  // names the device path
    bool opens;
  };
  const auto named = [](const char* name) {
    return [name](HostileIpmiPaths& t) { setenv("RLP_IPMI_DEVICE", t.path(name).c_str(), 1); };
  };
  const DeviceCase cases[] = {
      {"the BMC's character device", false, false, [](HostileIpmiPaths&) {}, true},
      {"missing", false, false, named("none"), false},
      {"a regular file", false, false,
       [named](HostileIpmiPaths& t) {
         rlp::test::write_file(t.path("device"), std::string_view("data\n"));
         named("device")(t);
       },
       false},
      {"a symlink to a regular file", false, false,
       [named](HostileIpmiPaths& t) {
         fs::create_symlink(t.path("outside/target"), t.path("device"));
         named("device")(t);
       },
       false},
      {"a FIFO without a writer", false, false,
       [named](HostileIpmiPaths& t) {
         ASSERT_EQ(mkfifo(t.path("device").c_str(), 0666), 0);
         named("device")(t);
       },
       false},
      {"a FIFO with a writer and data waiting", false, false,
       [named](HostileIpmiPaths& t) {
         ASSERT_EQ(mkfifo(t.path("device").c_str(), 0666), 0);
         t.fifoHolder_ = open(t.path("device").c_str(), O_RDWR | O_NONBLOCK);
         ASSERT_GE(t.fifoHolder_, 0);
         ASSERT_EQ(write(t.fifoHolder_, "abc", 3), 3);
         named("device")(t);
       },
       false},
      {"a directory", false, false,
       [named](HostileIpmiPaths& t) {
         fs::create_directories(t.path("device"));
         named("device")(t);
       },
       false},
      {"a FIFO where the node belongs", false, false,
       [](HostileIpmiPaths&) { fake_bmc::set_node_type(S_IFIFO); }, false},
      {"a regular file where the node belongs", false, false,
       [](HostileIpmiPaths&) { fake_bmc::set_node_type(S_IFREG); }, false},
      {"unreadable", false, true,
       [named](HostileIpmiPaths& t) {
         rlp::test::write_file(t.path("device"), std::string_view(""));
         fs::permissions(t.path("device"), fs::perms::none);
         named("device")(t);
       },
       false},
      {"another character device (like /dev/zero)", true, false,
       [named](HostileIpmiPaths& t) {
         ASSERT_EQ(mknod(t.path("device").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
         named("device")(t);
       },
       false},
  };
  for (const auto& c : cases) {
    if (hostile::skipRow(c.name, c.needsRoot, c.needsNonRoot)) continue;
    for (const auto& entry : kEntries) {
      SCOPED_TRACE(std::string(c.name) + ", through " + entry.name);
      fake_bmc::reset();
      unsetenv("RLP_IPMI_DEVICE");
      fs::remove_all(path("device"));
      fs::remove_all(path("nv"));
      fs::create_directories(path("nv"));
      if (fifoHolder_ >= 0) (void)close(fifoHolder_);
      fifoHolder_ = -1;
      c.place(*this);
      const bool file = fs::is_regular_file(fs::symlink_status(path("device")));
      const auto bytes = file ? fs::file_size(path("device")) : 0;
      const auto child = run(entry.id);
      EXPECT_EQ(child.out, answer(entry.id, c.opens));
      if (file) {
        EXPECT_EQ(fs::file_size(path("device")), bytes);  // never written
      }
      // No console here: a failure report goes to standard error and the debug log.
      const bool reports = !c.opens && entry.id != Entry::Init;
      EXPECT_EQ(child.err, reports ? kReportLine : "");
      EXPECT_EQ(rlp::test::file_exists(path("nv/debug.log"))
                    ? rlp::test::read_text(path("nv/debug.log"))
                    : "",
                reports ? kReportLine : "");
      EXPECT_EQ(rlp::test::read_text(path("outside/target")), "not the BMC\n");
      if (fifoHolder_ >= 0) {
        char data[4] = {};
        EXPECT_EQ(read(fifoHolder_, data, sizeof data), 3);  // still there: never read
      }
      if (file) fs::permissions(path("device"), fs::perms::owner_all);
    }
  }
  unsetenv("RLP_IPMI_DEVICE");
}

// The console takes the failure report only when it is a character device; anything
// else at its path (a file, a symlink to one, a FIFO, a directory) gets nothing, and
// the report goes to the debug log instead.
TEST_F(HostileIpmiPaths, ConsoleNeighbours) {
  struct ConsoleCase {
    const char* name;
    std::function<void(HostileIpmiPaths&)> place;
    bool console;  // the report reaches the console (else the debug log)
  };
  const ConsoleCase cases[] = {
      {"a character device",
       [](HostileIpmiPaths& t) { fake_bmc::map_device("/dev/console", t.path("console")); }, true},
      {"missing", [](HostileIpmiPaths&) {}, false},
      {"a regular file",
       [](HostileIpmiPaths& t) { fake_bmc::map("/dev/console", t.path("console")); }, false},
      {"a symlink to a regular file",
       [](HostileIpmiPaths& t) {
         fs::create_symlink(t.path("outside/target"), t.path("link"));
         fake_bmc::map("/dev/console", t.path("link"));
       },
       false},
      {"a FIFO without a reader",
       [](HostileIpmiPaths& t) {
         ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0666), 0);
         fake_bmc::map("/dev/console", t.path("fifo"));
       },
       false},
      {"a FIFO with a reader",
       [](HostileIpmiPaths& t) {
         ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0666), 0);
         t.fifoHolder_ = open(t.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(t.fifoHolder_, 0);
         fake_bmc::map("/dev/console", t.path("fifo"));
       },
       false},
      {"a directory", [](HostileIpmiPaths& t) { fake_bmc::map("/dev/console", t.path("outside")); },
       false},
  };
  for (const auto& c : cases) {
    for (const auto& entry : {kEntries[0], kEntries[1]}) {
      SCOPED_TRACE(std::string(c.name) + ", through " + entry.name);
      fake_bmc::reset();
      fake_bmc::remove_node();  // the SEL does not open: a failure report
      for (const char* name : {"fifo", "link", "console"}) fs::remove_all(path(name));
      rlp::test::write_file(path("console"), std::string_view(""));
      fs::remove_all(path("nv"));
      fs::create_directories(path("nv"));
      if (fifoHolder_ >= 0) (void)close(fifoHolder_);
      fifoHolder_ = -1;
      c.place(*this);
      const auto child = run(entry.id);
      EXPECT_EQ(child.out, answer(entry.id, false));
      EXPECT_EQ(child.err, kReportLine);
      EXPECT_EQ(rlp::test::read_text(path("console")), c.console ? kReportLine : "");
      EXPECT_EQ(rlp::test::file_exists(path("nv/debug.log"))
                    ? rlp::test::read_text(path("nv/debug.log"))
                    : "",
                c.console ? "" : kReportLine);
      EXPECT_EQ(rlp::test::read_text(path("outside/target")), "not the BMC\n");
      if (fifoHolder_ >= 0) {
        char byte = 0;
        EXPECT_LE(read(fifoHolder_, &byte, 1), 0);  // nothing was written into the FIFO
      }
    }
  }
}

}  // namespace
