// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The hostile-environment table of the environment module's own paths: the configuration
// file "/etc/fw_env.config", the device nodes it names, and the lock on the first node;
// and copies whose range reaches past 2^31. Each neighbour that fits a path goes through
// every entry point (fw_getenv, fw_printenv, fw_setenv, fw_setenv_batch, the fw_printenv
// and fw_setenv tools, fw_setenv -s). Each case checks the exact message and result, a
// time limit in real time (a hang fails the case instead of hanging CI), the wait on the
// simulator's virtual clock (none, or exactly the lock's), that nothing outside the
// case's own files was written, and that flash is byte for byte as it was unless a
// writer succeeded (then the next load sees the change).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "env_entries.h"
#include "env_images.h"
#include "hostile.h"
#include "test_support.h"

namespace {

using envtest::entry;
using envtest::list_of;
using envtest::make_image;
using envtest::place_image;

// Below the lock's 10 s wait: a case that waits in real time fails.
constexpr double kLimitSeconds = 8;
constexpr std::uint64_t kWaitNs = 10'000'000'000;
constexpr std::uint64_t kLongestPauseNs = 64'000'000;
constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kImage = 0x400;
const char kConfig[] = "/dev/mtd0 0x0 0x400 0x1000\n";
const char kNodeConfig[] = "/dev/envnode 0x0 0x400 0x1000\n";

// What one family of entry points gives: the readers (fw_getenv, fw_printenv and its tool)
// or the writers (fw_setenv, the batch, the fw_setenv tool and its script mode).
struct expect {
  bool ok = false;
  std::string err;
  int err_no = -1;        // after a failing library command; -1: not checked
  bool waits = false;     // gives up after the lock's wait
  bool no_flash = false;  // refused before any call on a device
};

expect works() {
  return {true, ""};
}
expect fails(std::string err, int err_no = -1) {
  return {false, std::move(err), err_no};
}
expect refused_before_flash(std::string err, int err_no) {
  return {false, std::move(err), err_no, false, true};
}
expect gives_up_on_the_lock() {
  return {false, "Cannot lock /dev/mtd0: Resource temporarily unavailable\n", EWOULDBLOCK, true};
}

enum class needs { nothing, root, non_root };

// A case's work directory and world, and what lives while its entry point runs.
struct scene {
  const rlp::test::TempDir& work;
  rlp::test::World& world;
  std::vector<std::unique_ptr<hostile::other_process>> others;
  std::vector<std::unique_ptr<hostile::fifo_writer>> writers;

  std::string path(const char* name) const { return work.file(name); }
  std::string config() const { return world.config_path(); }
  // Moves the configuration elsewhere, so that a neighbour can take its place.
  std::string move_config_to(const char* name) {
    const std::string moved = path(name);
    std::filesystem::create_directories(std::filesystem::path(moved).parent_path());
    std::filesystem::rename(config(), moved);
    return moved;
  }
  // The configuration names /dev/envnode, which the simulator maps to `host`.
  void node_at(const std::string& host) { world.map("/dev/envnode", host).config(kNodeConfig); }
  // The directory opened to other users, as the tree above it is.
  void open_to_others() const { chmod(work.path().c_str(), 0755); }
  void hold(const std::function<int()>& body, bool unprivileged) {
    others.push_back(std::make_unique<hostile::other_process>(body, unprivileged));
  }
};

// Opens `path` (read-only) and locks it; 0, or the errno of the step that failed.
int open_and_lock(const char* path, int operation) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return errno;
  return flock(fd, operation | LOCK_NB) == 0 ? 0 : errno;  // the descriptor stays open
}

struct row {
  const char* family;
  const char* name;
  std::function<void(scene&)> make;  // before the world is loaded
  expect readers;
  expect writers;
  needs need = needs::nothing;
  std::function<void(scene&)> hold = {};  // after the load: another process's part
  int others_status = 0;                  // what it must report (0: it holds what it took)
  bool virtual_clock = true;              // off where the lock is on a node shared with other cases
};

void standard_world(scene& s) {
  s.world.nor("/dev/mtd0", kDevSize, kErase).config(kConfig);
  place_image(s.world.image("/dev/mtd0"), kDevSize, 0,
              make_image(kImage, std::nullopt, list_of({"a=0"})));
}

const std::string kNotRegular = "Cannot parse config file: Not a regular file\n";
const std::string kNoMtdInfo = "Cannot get MTD information: Inappropriate ioctl for device\n";

std::vector<row> rows() {
  return {
      // ------------------------------------------------ the configuration file
      {"configuration", "missing", [](scene& s) { std::filesystem::remove(s.config()); },
       refused_before_flash("Cannot parse config file: No such file or directory\n", ENOENT),
       refused_before_flash("Cannot parse config file: No such file or directory\n", ENOENT)},
      {"configuration", "symlink_to_a_regular_file",
       [](scene& s) { hostile::make_symlink(s.move_config_to("etc/real.config"), s.config()); },
       works(), works()},
      {"configuration", "symlink_to_dev_zero",
       [](scene& s) {
         std::filesystem::remove(s.config());
         hostile::make_symlink("/dev/zero", s.config());
       },
       refused_before_flash(kNotRegular, EINVAL), refused_before_flash(kNotRegular, EINVAL)},
      {"configuration", "fifo_without_a_writer",
       [](scene& s) {
         std::filesystem::remove(s.config());
         hostile::make_fifo(s.config());
       },
       refused_before_flash(kNotRegular, EINVAL), refused_before_flash(kNotRegular, EINVAL)},
      {"configuration", "fifo_with_a_writer",
       [](scene& s) {
         std::filesystem::remove(s.config());
         hostile::make_fifo(s.config());
         s.writers.push_back(std::make_unique<hostile::fifo_writer>(s.config(), kConfig));
       },
       refused_before_flash(kNotRegular, EINVAL), refused_before_flash(kNotRegular, EINVAL)},
      {"configuration", "socket",
       [](scene& s) {
         std::filesystem::remove(s.config());
         hostile::make_socket(s.config());
       },
       refused_before_flash("Cannot parse config file: No such device or address\n", ENXIO),
       refused_before_flash("Cannot parse config file: No such device or address\n", ENXIO)},
      {"configuration", "directory",
       [](scene& s) {
         std::filesystem::remove(s.config());
         hostile::make_directory(s.config());
       },
       refused_before_flash("Cannot parse config file: Is a directory\n", EISDIR),
       refused_before_flash("Cannot parse config file: Is a directory\n", EISDIR)},
      {"configuration", "unreadable", [](scene& s) { chmod(s.config().c_str(), 0); },
       refused_before_flash("Cannot parse config file: Permission denied\n", EACCES),
       refused_before_flash("Cannot parse config file: Permission denied\n", EACCES),
       needs::non_root},
      {"configuration", "megabytes_of_comments_before_its_line",
       [](scene& s) { hostile::make_comment_file(s.config(), 8 << 20); },
       refused_before_flash("Cannot parse config file: File too large\n", EFBIG),
       refused_before_flash("Cannot parse config file: File too large\n", EFBIG)},
      // Two copies in the first lines: the rest is never read.
      {"configuration", "megabytes_of_comments_after_its_lines",
       [](scene& s) {
         place_image(s.world.image("/dev/mtd0"), kDevSize, 0,
                     make_image(kImage, 1, list_of({"a=0"})));
         rlp::test::Bytes flash = rlp::test::read_file(s.world.image("/dev/mtd0"));
         const rlp::test::Bytes copy1 = make_image(kImage, 0, list_of({"a=1"}));
         std::copy(copy1.begin(), copy1.end(), flash.begin() + kErase);
         rlp::test::write_file(s.world.image("/dev/mtd0"), flash);
         hostile::make_comment_file(s.config(), 8 << 20,
                                    "/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd0 0x1000 0x400 0x1000\n");
       },
       works(), works()},
      // Anyone who can read the file once could hold every command for ever with a lock
      // on it; the lock is no longer there.
      {"configuration", "locked_by_another_process", [](scene&) {}, works(), works(),
       needs::nothing,
       [](scene& s) {
         s.hold([] { return open_and_lock("/etc/fw_env.config", LOCK_EX); }, false);
       }},
      {"configuration", "locked_by_another_user", [](scene& s) { s.open_to_others(); }, works(),
       works(), needs::root,
       [](scene& s) { s.hold([] { return open_and_lock("/etc/fw_env.config", LOCK_EX); }, true); }},

      // ------------------------------------------------ the device nodes
      {"node", "missing", [](scene& s) { s.node_at(s.path("absent")); },
       fails("Cannot access MTD device /dev/envnode: No such file or directory\n", ENOENT),
       fails("Cannot access MTD device /dev/envnode: No such file or directory\n", ENOENT)},
      {"node", "symlink_to_a_regular_file",
       [](scene& s) {
         hostile::make_directory(s.path("images"));
         place_image(s.path("images/flash.bin"), kDevSize, 0,
                     make_image(kImage, std::nullopt, list_of({"a=0"})));
         hostile::make_symlink(s.path("images/flash.bin"), s.path("node"));
         s.node_at(s.path("node"));
       },
       fails(kNoMtdInfo), fails(kNoMtdInfo)},
      // /dev/zero is every process's: its lock is shared with other cases running at the
      // same time, so this case waits for them in real time.
      {"node",
       "device",
       [](scene& s) { s.node_at("/dev/zero"); },
       fails(kNoMtdInfo),
       fails(kNoMtdInfo),
       needs::nothing,
       {},
       0,
       false},
      {"node", "fifo_without_a_writer",
       [](scene& s) {
         hostile::make_fifo(s.path("node"));
         s.node_at(s.path("node"));
       },
       fails("Cannot access MTD device /dev/envnode: Is a FIFO\n", ENODEV),
       fails("Cannot access MTD device /dev/envnode: Is a FIFO\n", ENODEV)},
      {"node", "fifo_with_a_writer",
       [](scene& s) {
         hostile::make_fifo(s.path("node"));
         s.writers.push_back(std::make_unique<hostile::fifo_writer>(s.path("node"), "x"));
         s.node_at(s.path("node"));
       },
       fails("Cannot access MTD device /dev/envnode: Is a FIFO\n", ENODEV),
       fails("Cannot access MTD device /dev/envnode: Is a FIFO\n", ENODEV)},
      {"node", "socket",
       [](scene& s) {
         hostile::make_socket(s.path("node"));
         s.node_at(s.path("node"));
       },
       fails("Cannot access MTD device /dev/envnode: Is a socket\n", ENODEV),
       fails("Cannot access MTD device /dev/envnode: Is a socket\n", ENODEV)},
      {"node", "directory",
       [](scene& s) {
         hostile::make_directory(s.path("node"));
         s.node_at(s.path("node"));
       },
       fails(kNoMtdInfo), fails(kNoMtdInfo)},
      {"node", "huge_regular_file",
       [](scene& s) {
         hostile::make_comment_file(s.path("node"), 16 << 20);
         s.node_at(s.path("node"));
       },
       fails(kNoMtdInfo), fails(kNoMtdInfo)},
      {"node", "unreadable", [](scene& s) { s.world.with_mode(0); },
       fails("Can't open /dev/mtd0: Permission denied\n"),
       fails("Can't open /dev/mtd0: Permission denied\n"), needs::non_root},
      // One who may not write the environment loads it, then fails at the write.
      {"node", "read_only", [](scene& s) { s.world.with_mode(0444); }, works(),
       fails("Can't open /dev/mtd0: Permission denied\nError: can't write fw_env to flash\n"),
       needs::non_root},

      // ------------------------------------------------ the lock on the first node
      {"lock", "held_by_another_process", [](scene&) {}, gives_up_on_the_lock(),
       gives_up_on_the_lock(), needs::nothing,
       [](scene& s) { s.hold([] { return open_and_lock("/dev/mtd0", LOCK_EX); }, false); }},
      {"lock", "held_shared_by_another_process", [](scene&) {}, works(), gives_up_on_the_lock(),
       needs::nothing,
       [](scene& s) { s.hold([] { return open_and_lock("/dev/mtd0", LOCK_SH); }, false); }},
      // A user who cannot open the node (root's, 0600) cannot hold its lock either.
      {"lock", "tried_by_another_user",
       [](scene& s) {
         s.open_to_others();
         s.world.with_mode(0600);
       },
       works(), works(), needs::root,
       [](scene& s) { s.hold([] { return open_and_lock("/dev/mtd0", LOCK_EX); }, true); }, EACCES},
      // What remains: a user who can read the node (0644 here; MTD nodes are 0600 on the
      // boards we know) can make every command give up after the wait.
      {"lock", "held_by_another_user_who_can_read_the_node",
       [](scene& s) {
         s.open_to_others();
         s.world.with_mode(0644);
       },
       gives_up_on_the_lock(), gives_up_on_the_lock(), needs::root,
       [](scene& s) { s.hold([] { return open_and_lock("/dev/mtd0", LOCK_EX); }, true); }},

      // ------------------------------------------------ copies beyond 2^31
      // NAND, the first block of the range bad: the next block would have been block 0.
      {"range", "nand_range_crossing_4_gib",
       [](scene& s) {
         s.world.nand("/dev/mtd1", kDevSize, kErase, 0x200, {0})
             .config("/dev/mtd1 0xFFFF0000 0x1000 0x10000 2\n");
       },
       refused_before_flash("Cannot parse config file: line 1: copy on /dev/mtd1 ends at "
                            "0x100010000, past 0x80000000\n",
                            EINVAL),
       refused_before_flash("Cannot parse config file: line 1: copy on /dev/mtd1 ends at "
                            "0x100010000, past 0x80000000\n",
                            EINVAL)},
      {"range", "second_block_at_4_gib",
       [](scene& s) { s.world.config("/dev/mtd0 0xFFFF8000 0x10000 0x10000 2\n"); },
       refused_before_flash("Cannot parse config file: line 1: copy on /dev/mtd0 ends at "
                            "0x100010000, past 0x80000000\n",
                            EINVAL),
       refused_before_flash("Cannot parse config file: line 1: copy on /dev/mtd0 ends at "
                            "0x100010000, past 0x80000000\n",
                            EINVAL)},
      {"range", "one_block_past_2_gib",
       [](scene& s) {
         s.world.config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd0 0x7FFF0000 0x400 0x10000 2\n");
       },
       refused_before_flash("Cannot parse config file: line 2: copy on /dev/mtd0 ends at "
                            "0x80010000, past 0x80000000\n",
                            EINVAL),
       refused_before_flash("Cannot parse config file: line 2: copy on /dev/mtd0 ends at "
                            "0x80010000, past 0x80000000\n",
                            EINVAL)},
      // Ending at 2^31 is accepted: the command goes on to the flash, which is smaller.
      {"range", "ending_at_2_gib",
       [](scene& s) { s.world.config("/dev/mtd0 0x7FFF0000 0x400 0x10000 1\n"); },
       fails("Seek error on /dev/mtd0: Invalid argument\n"),
       fails("Seek error on /dev/mtd0: Invalid argument\n")},
  };
}

// qemu-arm does not pass an MTD ioctl on a file that is not a simulated node on to the
// host's kernel: it answers ENOSYS where Linux answers ENOTTY.
std::string as_here(std::string err) {
  const std::string linux_reason = "Inappropriate ioctl for device";
  const std::size_t at = err.find(linux_reason);
  if (std::string_view(envtest::build_tools().emulator).empty() || at == std::string::npos) {
    return err;
  }
  return err.replace(at, linux_reason.size(), "Function not implemented");
}

struct hostile_case {
  row r;
  entry where;
};

void PrintTo(const hostile_case& c, std::ostream* os) {
  *os << c.r.family << " " << c.r.name << " through " << envtest::entry_name(c.where);
}

std::vector<hostile_case> cases() {
  std::vector<hostile_case> all;
  for (const row& r : rows()) {
    for (const entry e : envtest::all_entries) all.push_back({r, e});
  }
  return all;
}

class BootenvPaths : public testing::TestWithParam<hostile_case> {
 protected:
  void TearDown() override { flashsim_reset(); }

  rlp::test::TempDir work;
  rlp::test::TempDir scratch;  // the tools' script and counters: not the case's own files
  rlp::test::World world{work};
};

TEST_P(BootenvPaths, NeighbourGivesItsRowInBoundedTimeAndWritesNothingElse) {
  const row& r = GetParam().r;
  const entry e = GetParam().where;
  if (r.need == needs::root && !hostile::running_as_root()) {
    GTEST_SKIP() << "needs root to run another user's process; skipped as uid " << geteuid();
  }
  if (r.need == needs::non_root && hostile::running_as_root()) {
    GTEST_SKIP() << "root opens a file whatever its mode; this row runs as an ordinary user";
  }
  const expect& want = envtest::is_reader(e) ? r.readers : r.writers;

  scene s{work, world, {}, {}};
  standard_world(s);
  r.make(s);
  if (r.virtual_clock) world.directive("clock virtual");
  world.load();
  if (r.hold) {
    r.hold(s);
    for (const auto& other : s.others) ASSERT_EQ(other->status(), r.others_status);
  }
  const hostile::snapshot before = hostile::take_snapshot(work.path());

  const envtest::request request;
  const envtest::result got = envtest::is_tool(e)
                                  ? envtest::run_tool(e, request, envtest::build_tools(), world,
                                                      scratch.path(), kLimitSeconds)
                                  : envtest::run_library_in_child(e, request, kLimitSeconds);
  s.others.clear();
  s.writers.clear();

  // Bounded time, and no wait but the lock's.
  EXPECT_FALSE(got.timed_out) << "killed after " << kLimitSeconds << " s";
  if (r.virtual_clock) {
    if (want.waits) {
      EXPECT_GE(got.slept_ns, kWaitNs);
      EXPECT_LT(got.slept_ns, kWaitNs + kLongestPauseNs);
    } else {
      EXPECT_EQ(got.slept_ns, 0U) << "waited";
    }
  }

  // Message and result.
  EXPECT_EQ(got.err, as_here(want.err));
  if (envtest::is_tool(e)) {
    EXPECT_EQ(got.rc, want.ok ? 0 : 1);
  } else if (e == entry::getenv) {
    EXPECT_EQ(got.value, want.ok ? std::optional<std::string>("0") : std::nullopt);
  } else {
    EXPECT_EQ(got.rc, want.ok ? 0 : -1);
  }
  if (!envtest::is_tool(e) && !want.ok && want.err_no >= 0) {
    EXPECT_EQ(got.err_no, want.err_no);
  }
  if (e == entry::batch) {
    EXPECT_EQ(got.failed, 1U);
  }
  const bool prints = e == entry::printenv || e == entry::printenv_tool;
  EXPECT_EQ(got.out, prints && want.ok ? "a=0\n" : "");
  if (want.no_flash) {
    EXPECT_EQ(got.device_calls, 0U) << "a call on a device";
  }

  // Nothing written but the flash a succeeding writer writes, and that holds the change.
  const bool wrote = !envtest::is_reader(e) && want.ok;
  std::vector<std::string> allowed;
  if (wrote) {
    allowed.push_back(std::filesystem::path(world.image("/dev/mtd0")).filename().string());
  }
  EXPECT_EQ(hostile::changes(before, hostile::take_snapshot(work.path())), allowed);
  if (wrote) {
    const envtest::result next =
        envtest::run_library_in_child(entry::getenv, request, kLimitSeconds);
    EXPECT_EQ(next.value, std::optional<std::string>("new")) << next.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BootenvPaths, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<hostile_case>& param) {
                           return std::string(param.param.r.family) + "_" + param.param.r.name +
                                  "_" + envtest::entry_name(param.param.where);
                         });

}  // namespace
