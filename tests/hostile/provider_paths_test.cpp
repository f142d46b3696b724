// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The provider's files in a hostile neighbourhood: the debug log "/nv/debug.log", its
// older generation "/nv/debug.log.0" and the SEL stand-in's state directory, each with
// whatever another user or a mistake can put there (missing, a symlink elsewhere, a
// FIFO with or without a writer, a directory, a device, unreadable, huge, another
// user's). Every row runs through each entry point: the instance operations through the
// test object manager, IPMI_RecordLogProvider_Operation, and cmpi_host. Each run is a
// child process with a time limit; its messages, result and the files are then
// compared, and nothing outside the row's own files may have changed (a symlink's
// target stays as it was).
#include <fcntl.h>
#include <flashsim.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "hostile_support.h"
#include "provider_fixture.h"

namespace provider_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLimit = 131072;

enum class Entry { Cmpi, Operation, CmpiHost };
constexpr hostile::EntryPoint<Entry> kEntries[] = {
    {Entry::Cmpi, "enumerate instances"},
    {Entry::Operation, "IPMI_RecordLogProvider_Operation"},
    {Entry::CmpiHost, "cmpi_host"},
};

// Every file below a directory and its content (a symlink as "-> target", a FIFO or
// device by its kind), so that a run can be shown to have changed nothing there.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().string().substr(dir.size());
    const auto status = e.symlink_status();
    if (fs::is_symlink(status)) {
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(status)) {
      files[name] = readFile(e.path().string());
    } else {
      files[name] = fs::is_directory(status) ? "(directory)" : "(special)";
    }
  }
  return files;
}

class HostilePaths : public ProviderTest {
 public:  // the rows' set-up functions place things at these paths
  std::string log() const { return nv_ + "/debug.log"; }
  std::string oldLog() const { return nv_ + "/debug.log.0"; }
  std::string nv_, outside_, desc_;
  int fifoReader_ = -1;

 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    nv_ = dir_ + "/nv";
    outside_ = dir_ + "/outside";
    fs::remove_all(nv_);
    fs::remove_all(outside_);
    fs::create_directories(nv_);
    fs::create_directories(outside_);
    writeFile(outside_ + "/target", "not the provider's\n");
    desc_ = dir_ + "/world.desc";
    writeFile(desc_, "map /nv/ " + nv_ + "/\n");
    ASSERT_EQ(flashsim_load_file(desc_.c_str()), 0);
  }
  void TearDown() override { flashsim_reset(); }

  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Runs the entry point once in a child with a time limit. Its standard output
  // describes the answer: "rc=N message" (enumerate instances, with "instance max=N"
  // when one came), "result=N" (the operation, "clearlog"), or cmpi_host's own output
  // with "exit=N".
  rlp::test::ChildResult run(Entry entry, int times = 1) {
    return hostile::boundedRun([&] {
      for (int i = 1; i < times; ++i) (void)once(entry);
      return once(entry);
    });
  }

  int once(Entry entry) {
    switch (entry) {
      case Entry::Cmpi: {
        const auto o =
            cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
        std::printf("rc=%d %s\n", static_cast<int>(o.rc), o.message.c_str());
        if (o.count(cmpi_broker::ResultEvent::Kind::Instance) == 1) {
          const auto* max = o.events[0].instance.find("MaxNumberOfRecords");
          std::printf("instance max=%llu\n",
                      max != nullptr ? static_cast<unsigned long long>(max->value.bits) : 0ULL);
        }
        return 0;
      }
      case Entry::Operation: {
        auto* operation = exported<decltype(IPMI_RecordLogProvider_Operation)>(
            "IPMI_RecordLogProvider_Operation");
        std::printf("result=%d\n", operation("clearlog"));
        return 0;
      }
      case Entry::CmpiHost:
        return cmpiHost();
    }
    return 99;
  }

  // cmpi_host with /nv/ mapped for it, as its own process (under the emulator for a
  // cross build).
  static int cmpiHost() {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (RLP_TARGET_EMULATOR[0] != '\0') setenv("FLASHSIM_EMULATOR", RLP_TARGET_EMULATOR, 1);
      setenv("FLASHSIM_LIB", RLP_FLASHSIM_LIB, 1);
      const std::string desc = std::string(std::getenv("RLP_HOSTILE_DESC"));
      execl("/bin/sh", "sh", RLP_FLASHSIM_RUN, desc.c_str(), "--", RLP_CMPI_HOST,
            RLP_PROVIDER_LIBRARY, "instances", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::printf("exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
  }

  // What the entry point says when the SEL library opened (the stand-in's figures) or
  // did not.
  static std::string answer(Entry entry, bool opened) {
    switch (entry) {
      case Entry::Cmpi:
        return opened ? "rc=0 \ninstance max=3639\n" : "rc=1 Could not construct object instance\n";
      case Entry::Operation:
        return opened ? "result=0\n" : "result=-1\n";
      case Entry::CmpiHost:
        return opened ? "status 0 CMPI_RC_OK\nexit=0\n"
                      : "status 1 CMPI_RC_ERR_FAILED \"Could not construct object instance\"\n"
                        "exit=1\n";
    }
    return "";
  }
  // cmpi_host prints the instance before its status: only the last lines are compared.
  static std::string tail(const std::string& out, int lines) {
    size_t at = out.size();
    for (int n = 0; n <= lines && at > 0; ++n) {
      at = out.rfind('\n', at - 1);
      if (at == std::string::npos) return out;
    }
    return out.substr(at + 1);
  }
  static std::string answered(Entry entry, const std::string& out) {
    return entry == Entry::CmpiHost ? tail(out, 2) : out;
  }
};

// What stands at a path, without following a symlink or reading a file.
std::string describe(const std::string& path) {
  const auto status = fs::symlink_status(path);
  if (!fs::exists(status)) return "nothing";
  if (fs::is_symlink(status)) return "a symlink to " + fs::read_symlink(path).string();
  if (fs::is_regular_file(status)) return "a file of " + std::to_string(fs::file_size(path));
  if (fs::is_directory(status)) return "a directory";
  if (fs::is_fifo(status)) return "a FIFO";
  return fs::is_character_file(status) ? "a character device" : "something else";
}

// The report's file: whatever stands at "/nv/debug.log" or "/nv/debug.log.0", the
// report line goes to standard error, the answer is the SEL failure's, the run ends in
// time, and only a regular log reached without a symlink is ever written.
TEST_F(HostilePaths, DebugLogNeighbours) {
  setenv("RLP_HOSTILE_DESC", desc_.c_str(), 1);
  const std::string line = kReportLine;
  constexpr char kLeft[] = "(left as it was)";
  struct LogCase {
    const char* name;
    bool needsRoot, needsNonRoot;
    std::function<void(HostilePaths&)> place;
    std::string log;  // its content afterwards, kLeft, or "" for nothing there
    size_t oldSize;   // the older generation's size afterwards (a regular file ending in
                      // the report line), or 0 for nothing there
  };
  const LogCase cases[] = {
      {"missing: created", false, false, [](HostilePaths&) {}, line, 0},
      {"a regular log: appended", false, false,
       [](HostilePaths& t) { writeFile(t.log(), "earlier\n"); }, "earlier\n" + line, 0},
      {"a symlink to another file", false, false,
       [](HostilePaths& t) { fs::create_symlink(t.outside_ + "/target", t.log()); }, kLeft, 0},
      {"a dangling symlink", false, false,
       [](HostilePaths& t) { fs::create_symlink(t.outside_ + "/created", t.log()); }, kLeft, 0},
      {"a FIFO without a reader", false, false,
       [](HostilePaths& t) { ASSERT_EQ(mkfifo(t.log().c_str(), 0666), 0); }, kLeft, 0},
      {"a FIFO with a reader", false, false,
       [](HostilePaths& t) {
         ASSERT_EQ(mkfifo(t.log().c_str(), 0666), 0);
         t.fifoReader_ = open(t.log().c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(t.fifoReader_, 0);
       },
       kLeft, 0},
      {"a directory", false, false, [](HostilePaths& t) { fs::create_directories(t.log()); }, kLeft,
       0},
      {"a device like /dev/zero", true, false,
       [](HostilePaths& t) { ASSERT_EQ(mknod(t.log().c_str(), S_IFCHR | 0666, makedev(1, 5)), 0); },
       kLeft, 0},
      {"unreadable and unwritable", false, true,
       [](HostilePaths& t) {
         writeFile(t.log(), "earlier\n");
         fs::permissions(t.log(), fs::perms::none);
       },
       kLeft, 0},
      {"huge: rotated after the append", false, false,
       [](HostilePaths& t) {
         writeFile(t.log(), "");
         fs::resize_file(t.log(), std::uintmax_t{1} << 30);  // sparse
       },
       "", (size_t{1} << 30) + line.size()},
      {"an older generation that is a symlink: the link itself is replaced", false, false,
       [](HostilePaths& t) {
         writeFile(t.log(), std::string(kLimit, 'x'));
         fs::create_symlink(t.outside_ + "/target", t.oldLog());
       },
       "", kLimit + line.size()},
      {"an older generation that is a FIFO: replaced", false, false,
       [](HostilePaths& t) {
         writeFile(t.log(), std::string(kLimit, 'x'));
         ASSERT_EQ(mkfifo(t.oldLog().c_str(), 0666), 0);
       },
       "", kLimit + line.size()},
  };
  for (const auto& c : cases) {
    if (hostile::skipRow(c.name, c.needsRoot, c.needsNonRoot)) continue;
    for (const auto& entry : kEntries) {
      SCOPED_TRACE(std::string(c.name) + ", through " + entry.name);
      sel_standin::use_state_dir(dir_ + "/sel");
      setSel({.max_records = 3639, .init_result = 0, .channel_access = 0});
      fs::remove_all(nv_);
      fs::create_directories(nv_);
      c.place(*this);
      const std::string logBefore = describe(log());
      const auto outsideBefore = snapshot(outside_);
      const auto child = run(entry.id);
      EXPECT_EQ(answered(entry.id, child.out), answer(entry.id, false));
      EXPECT_EQ(child.err, line);
      EXPECT_EQ(snapshot(outside_), outsideBefore);
      if (c.log == kLeft) {
        EXPECT_EQ(describe(log()), logBefore);
      } else if (c.log.empty()) {
        EXPECT_EQ(describe(log()), "nothing");
      } else {
        EXPECT_EQ(readFile(log()), c.log);
      }
      if (c.oldSize == 0) {
        EXPECT_EQ(describe(oldLog()), "nothing");
      } else {
        EXPECT_EQ(describe(oldLog()), "a file of " + std::to_string(c.oldSize));
        std::ifstream old(oldLog(), std::ios::binary);
        old.seekg(-static_cast<std::streamoff>(line.size()), std::ios::end);
        std::string end(line.size(), '\0');
        old.read(end.data(), static_cast<std::streamsize>(end.size()));
        EXPECT_EQ(end, line);
      }
      if (fifoReader_ >= 0) {
        char byte = 0;
        EXPECT_LE(read(fifoReader_, &byte, 1), 0);  // nothing was written into the FIFO
        (void)close(fifoReader_);
        fifoReader_ = -1;
      }
      if (fs::is_regular_file(fs::symlink_status(log()))) {
        fs::permissions(log(), fs::perms::owner_all);
      }
    }
  }
}

// A rotation that cannot happen (something that cannot be removed holds the older
// generation's name) must not let the log grow: thousands of reports keep it within
// the limit and one line, and the obstacle stays as it is.
TEST_F(HostilePaths, DebugLogCapHoldsWhenTheRotationFails) {
  setenv("RLP_HOSTILE_DESC", desc_.c_str(), 1);
  const std::string line = kReportLine;
  struct ObstacleCase {
    const char* name;
    std::function<void(HostilePaths&)> place;
  };
  const ObstacleCase cases[] = {
      {"a directory with a file in it",
       [](HostilePaths& t) {
         fs::create_directories(t.oldLog());
         writeFile(t.oldLog() + "/kept", "kept\n");
       }},
      {"a directory with a directory in it",
       [](HostilePaths& t) { fs::create_directories(t.oldLog() + "/inner"); }},
  };
  constexpr int kReports = 3000;
  for (const auto& c : cases) {
    for (const auto& entry : {kEntries[1], kEntries[0]}) {
      SCOPED_TRACE(std::string(c.name) + ", through " + entry.name);
      sel_standin::use_state_dir(dir_ + "/sel");
      setSel({.init_result = 0, .channel_access = 0});
      fs::remove_all(nv_);
      fs::create_directories(nv_);
      c.place(*this);
      const auto obstacle = snapshot(oldLog());
      const auto child = run(entry.id, kReports);
      EXPECT_EQ(child.err.size(), kReports * line.size());
      EXPECT_EQ(snapshot(oldLog()), obstacle);
      const std::string last = readFile(log());
      EXPECT_LE(last.size(), kLimit);
      EXPECT_EQ(last.size() % line.size(), 0u);  // whole lines only
      // The log started afresh each time it passed the limit.
      EXPECT_EQ(last.size() / line.size(), kReports % (kLimit / line.size() + 1));
    }
  }
}

// The stand-in's state directory: only a directory of the user's own (or root's),
// writable by its owner alone and not reached through a symlink, is used; otherwise
// the SEL does not open and nothing is written anywhere. The state is read within
// bounds and replaced whole.
TEST_F(HostilePaths, SelStateNeighbours) {
  setenv("RLP_HOSTILE_DESC", desc_.c_str(), 1);
  const std::string line = kReportLine;
  struct StateCase {
    const char* name;
    bool needsRoot;
    std::function<void(HostilePaths&, const std::string&)> place;  // given the state dir
    bool opens;
  };
  const auto chmodDir = [](fs::perms perms) {
    return [perms](HostilePaths&, const std::string& sel) { fs::permissions(sel, perms); };
  };
  using P = fs::perms;
  const StateCase cases[] = {
      {"a directory of the user's own", false, [](HostilePaths&, const std::string&) {}, true},
      {"the variable unset", false,
       [](HostilePaths&, const std::string&) { unsetenv("RLP_SEL_STATE_DIR"); }, false},
      {"the variable empty", false,
       [](HostilePaths&, const std::string&) { setenv("RLP_SEL_STATE_DIR", "", 1); }, false},
      {"a symlink to the directory", false,
       [](HostilePaths&, const std::string& sel) {
         fs::create_symlink(sel, sel + "-link");
         setenv("RLP_SEL_STATE_DIR", (sel + "-link").c_str(), 1);
       },
       false},
      {"writable by its group", false, chmodDir(P::owner_all | P::group_all), false},
      {"writable by all, sticky like /tmp", false,
       chmodDir(P::owner_all | P::group_all | P::others_all | P::sticky_bit), false},
      {"owned by another user", true,
       [](HostilePaths&, const std::string& sel) {
         ASSERT_EQ(chown(sel.c_str(), 65534, 65534), 0);
       },
       false},
      {"not a directory", false,
       [](HostilePaths&, const std::string& sel) {
         fs::remove_all(sel);
         writeFile(sel, "max_records=1\n");
       },
       false},
      {"state a symlink to another file", false,
       [](HostilePaths& t, const std::string& sel) {
         fs::remove(sel + "/state");
         fs::create_symlink(t.outside_ + "/target", sel + "/state");
       },
       false},
      {"state a FIFO with nobody writing", false,
       [](HostilePaths&, const std::string& sel) {
         fs::remove(sel + "/state");
         ASSERT_EQ(mkfifo((sel + "/state").c_str(), 0600), 0);
       },
       false},
      {"state a directory", false,
       [](HostilePaths&, const std::string& sel) {
         fs::remove(sel + "/state");
         fs::create_directories(sel + "/state");
       },
       false},
      {"state huge: only its start is read", false,
       [](HostilePaths&, const std::string& sel) {
         std::ofstream state(sel + "/state", std::ios::binary | std::ios::app);
         state << std::string(1 << 20, '#') << "\nmax_records=1\n";
       },
       true},
      {"calls a symlink to another file", false,
       [](HostilePaths& t, const std::string& sel) {
         fs::create_symlink(t.outside_ + "/target", sel + "/calls");
       },
       true},
  };
  for (const auto& c : cases) {
    if (hostile::skipRow(c.name, c.needsRoot, false)) continue;
    for (const auto& entry : kEntries) {
      SCOPED_TRACE(std::string(c.name) + ", through " + entry.name);
      const std::string sel = dir_ + "/sel";
      fs::remove_all(dir_ + "/sel-link");
      sel_standin::use_state_dir(sel);
      setSel({.max_records = 3639, .current_records = 5, .channel_access = 0});
      fs::remove_all(nv_);
      fs::create_directories(nv_);
      const std::string link = outside_ + "/state-before";
      fs::remove(link);
      fs::create_hard_link(sel + "/state", link);  // the state file as it was
      c.place(*this, sel);
      const std::string stateBefore = readFile(link);
      const auto outsideBefore = snapshot(outside_);
      const auto selBefore = fs::is_directory(sel) ? snapshot(sel) : decltype(snapshot(sel)){};
      const auto child = run(entry.id);
      EXPECT_EQ(answered(entry.id, child.out), answer(entry.id, c.opens));
      EXPECT_EQ(child.err, c.opens ? "" : line);
      EXPECT_EQ(snapshot(outside_), outsideBefore);
      // A refused SEL writes nothing in its directory either; a used one replaced its
      // state whole when it cleared: the old file is unchanged beside the new one.
      if (!c.opens && fs::is_directory(sel)) {
        EXPECT_EQ(snapshot(sel), selBefore);
      }
      EXPECT_EQ(readFile(link), stateBefore);
      if (c.opens && entry.id == Entry::Operation) {
        EXPECT_EQ(sel_standin::read_state().current_records, 0);
        EXPECT_FALSE(fs::equivalent(sel + "/state", link));
      }
      if (!c.opens) {
        EXPECT_EQ(readFile(log()), line);  // the report went to the debug log
      }
      fs::remove_all(dir_ + "/sel-link");
      if (fs::exists(sel)) fs::permissions(sel, P::owner_all);
    }
  }
}

}  // namespace
}  // namespace provider_test
