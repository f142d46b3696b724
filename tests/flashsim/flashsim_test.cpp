// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The simulator's own semantics: what the library's flash code will meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "test_support.h"

// The fortified and 64-bit names, as a library built with _FORTIFY_SOURCE and
// _FILE_OFFSET_BITS=64 imports them.
extern "C" int __open_2(const char*, int);
// The fortified opens carry no mode argument, so they fit only calls that create nothing; the test
// of the entry point variants passes O_RDONLY.
extern "C" int __open64_2(const char*, int);
// The last argument is the size of the destination buffer, which the C library holds against the
// requested count. Here it is called with sizeof buf for both, so the check passes.
extern "C" ssize_t __read_chk(int, void*, size_t, size_t);

namespace {

using rlp::test::Bytes;
using rlp::test::read_file;

// The kernel's internal ENOTSUPP. The user-space <errno.h> has no name for it and EOPNOTSUPP is a
// different number, so the value is spelled out here.
constexpr unsigned kEnotsupp = 524;

class FlashsimTest : public ::testing::Test {
 protected:
  // The simulator's state belongs to the process, not to the fixture, so it is dropped after each
  // test. This runs before the members are destroyed, while the temporary directory still exists.
  void TearDown() override { flashsim_reset(); }

  // Opens a device node; fails the test when it cannot.
  int open_dev(const char* node, int flags = O_RDWR) {
    int fd = ::open(node, flags);
    // EXPECT does not stop the test, so after a failure the caller goes on with -1 and its later
    // calls fail as well.
    EXPECT_GE(fd, 0) << node << ": " << std::strerror(errno);
    return fd;
  }

  // Start and length are byte offsets and counts, not block numbers. The ioctl's result and errno
  // reach the caller unchanged.
  static int erase(int fd, uint32_t start, uint32_t length) {
    erase_info_user req{start, length};
    return ioctl(fd, MEMERASE, &req);
  }

  static ssize_t pwrite_at(int fd, off_t pos, const Bytes& data) {
    // A refused seek gives -2, which a test can tell from the -1 of a failed write. Unlike
    // pwrite(2) this moves the descriptor's position, and it adds one lseek to the counters for
    // each write.
    if (lseek(fd, pos, SEEK_SET) != pos) return -2;
    return ::write(fd, data.data(), data.size());
  }

  static Bytes read_at(int fd, off_t pos, size_t n) {
    Bytes out(n);
    EXPECT_EQ(lseek(fd, pos, SEEK_SET), pos);
    ssize_t got = ::read(fd, out.data(), n);
    // Trimming to the count received makes a short read visible in size(). A failed read gives an
    // empty result, the same as a read at the end of the device.
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
  }

  // The world is built on this directory, so dir has to be declared first; it is then also
  // destroyed last.
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
};

TEST_F(FlashsimTest, MissingBackingFileIsCreatedErasedAndShortOneIsExtended) {
  // The three bytes are in place before load(), which has to keep them and fill the rest of the
  // 0x2000 bytes with 0xFF. No file is written for mtd0, so that one must be created.
  rlp::test::write_file(world.image("/dev/mtd1"), Bytes{1, 2, 3});
  world.nor("/dev/mtd0", 0x2000, 0x1000).nor("/dev/mtd1", 0x2000, 0x1000).load();
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), rlp::test::filled(0x2000, 0xFF));
  Bytes extended = rlp::test::filled(0x2000, 0xFF);
  extended[0] = 1, extended[1] = 2, extended[2] = 3;
  EXPECT_EQ(read_file(world.image("/dev/mtd1")), extended);
}

TEST_F(FlashsimTest, NorProgrammingOnlyClearsBitsAtAnyAlignment) {
  world.nor("/dev/mtd0", 0x2000, 0x1000).load();
  int fd = open_dev("/dev/mtd0");
  EXPECT_EQ(pwrite_at(fd, 7, {0x01, 0xF0, 0x3C}), 3);
  EXPECT_EQ(pwrite_at(fd, 7, {0x00, 0xFF, 0x0F}), 3);  // 0xFF over cleared bits stays
  // Programming ANDs the new bytes into the old: 0x01 & 0x00 = 0x00, 0xF0 & 0xFF = 0xF0, 0x3C &
  // 0x0F = 0x0C. The read starts one byte early and ends one byte late to show that the neighbours
  // stay 0xFF.
  EXPECT_EQ(read_at(fd, 6, 5), (Bytes{0xFF, 0x00, 0xF0, 0x0C, 0xFF}));
  EXPECT_EQ(erase(fd, 0, 0x1000), 0);
  EXPECT_EQ(read_at(fd, 7, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), rlp::test::filled(0x2000, 0xFF));
}

TEST_F(FlashsimTest, NandWritesWholePagesOncePerErase) {
  world.nand("/dev/mtd0", 0x8000, 0x2000, 0x800).load();
  int fd = open_dev("/dev/mtd0");
  // The cases build on one another, so their order matters. The first programs page 0 and the
  // second pages 1 and 2; the EIO cases then meet pages already used. A start off a page boundary
  // or a length that is not whole pages gives EINVAL instead.
  struct Case {
    off_t pos;
    size_t len;
    int expected_errno;  // 0: programs
  } cases[] = {
      {0, 0x800, 0},          {0x800, 0x1000, 0}, {0x100, 0x800, EINVAL},
      {0x2000, 0x10, EINVAL}, {0, 0x800, EIO},  // second program of page 0
      {0x1000, 0x800, EIO},                     // page 2, programmed by the second case
  };
  for (const Case& c : cases) {
    errno = 0;
    ssize_t n = pwrite_at(fd, c.pos, Bytes(c.len, 0x5A));
    if (c.expected_errno == 0) {
      EXPECT_EQ(n, static_cast<ssize_t>(c.len)) << "pos " << c.pos;
    } else {
      EXPECT_EQ(n, -1) << "pos " << c.pos;
      EXPECT_EQ(errno, c.expected_errno) << "pos " << c.pos;
    }
  }
  flashsim_counters counters{};
  ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &counters), 0);
  // Only the two repeated programs count as violations; the misaligned requests do not. The bytes
  // come from the two accepted writes alone: 0x800 + 0x1000 = 0x1800.
  EXPECT_EQ(counters.violations, 2u);
  EXPECT_EQ(counters.bytes_programmed, 0x1800u);
  ASSERT_EQ(erase(fd, 0, 0x2000), 0);
  EXPECT_EQ(pwrite_at(fd, 0, Bytes(0x800, 0x11)), 0x800);  // fresh after the erase
  ::close(fd);
}

TEST_F(FlashsimTest, NandPageWrittenByAnEarlierProcessCountsAsProgrammed) {
  world.nand("/dev/mtd0", 0x8000, 0x2000, 0x800).load();
  Bytes image = rlp::test::filled(0x8000, 0xFF);
  image[0x805] = 0x00;  // page 1 holds data from an earlier run
  // The image is replaced after load(), so the simulator cannot know page 1 from its own
  // programming and has to judge it by its contents. One byte other than 0xFF is enough to mark
  // the page used, while the blank page 0 still accepts a write.
  rlp::test::write_file(world.image("/dev/mtd0"), image);
  int fd = open_dev("/dev/mtd0");
  EXPECT_EQ(pwrite_at(fd, 0, Bytes(0x800, 0)), 0x800);
  EXPECT_EQ(pwrite_at(fd, 0x800, Bytes(0x800, 0)), -1);
  EXPECT_EQ(errno, EIO);
  ::close(fd);
}

TEST_F(FlashsimTest, BadBlocksLocksAndBadBlockQueriesFollowTheDriverType) {
  world.nand("/dev/mtd0", 0x8000, 0x2000, 0x800, {1}).nor("/dev/mtd1", 0x8000, 0x2000).load();
  int nand = open_dev("/dev/mtd0");
  int nor = open_dev("/dev/mtd1");
  // Block 1 is the bad one and covers 0x2000 to 0x3FFF, so an offset anywhere inside it answers 1
  // and 0x4000 answers 0. The device size, 0x8000, is already outside. The same offset on NOR
  // answers 0, as no block was marked bad there.
  struct Query {
    int fd;
    loff_t ofs;
    int expected;  // -1: EINVAL
  } queries[] = {{nand, 0, 0},       {nand, 0x2000, 1}, {nand, 0x3FFF, 1}, {nand, 0x4000, 0},
                 {nand, 0x8000, -1}, {nand, -1, -1},    {nor, 0x2000, 0},  {nor, 0x8000, -1}};
  for (const Query& q : queries) {
    // The ioctl takes a pointer to a writable offset and the table entry is const, so a copy is
    // passed.
    loff_t ofs = q.ofs;
    errno = 0;
    EXPECT_EQ(ioctl(q.fd, MEMGETBADBLOCK, &ofs), q.expected) << q.ofs;
    if (q.expected < 0) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
  EXPECT_EQ(erase(nand, 0x2000, 0x2000), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(erase(nand, 0, 0x4000), -1);  // a range over a bad block erases nothing
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(pwrite_at(nand, 0x2000, Bytes(0x800, 0)), -1);
  EXPECT_EQ(errno, EIO);
  // The image is still all 0xFF, so the refused write of zeros reached no byte of the bad block.
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), rlp::test::filled(0x8000, 0xFF));

  erase_info_user req{0, 0x2000};
  // The range is block 0, which is good, so the refusal on NAND comes from the device type and not
  // from a bad block. NOR accepts both requests.
  for (unsigned long op : {MEMUNLOCK, MEMLOCK}) {
    errno = 0;
    EXPECT_EQ(ioctl(nand, op, &req), -1);
    EXPECT_EQ(errno, static_cast<int>(kEnotsupp));
    EXPECT_EQ(ioctl(nor, op, &req), 0);
  }
  ::close(nand);
  ::close(nor);
}

TEST_F(FlashsimTest, EraseMustBeBlockAlignedAndInsideTheDevice) {
  world.nor("/dev/mtd0", 0x4000, 0x1000).load();
  int fd = open_dev("/dev/mtd0");
  // Start and length must both be multiples of 0x1000, and the end counts too: 0x3000 + 0x2000 =
  // 0x5000 lies past the 0x4000 device. A length of zero succeeds and erases nothing.
  struct Case {
    uint32_t start, length;
    int expected_errno;
  } cases[] = {{0x800, 0x1000, EINVAL},  {0x1000, 0x800, EINVAL}, {0x3000, 0x2000, EINVAL},
               {0x4000, 0x1000, EINVAL}, {0x1000, 0, 0},          {0x1000, 0x2000, 0}};
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(erase(fd, c.start, c.length), c.expected_errno == 0 ? 0 : -1) << c.start;
    // errno was cleared before the call, so for the accepted cases this also checks that success
    // leaves it at 0.
    EXPECT_EQ(errno, c.expected_errno) << c.start;
  }
  // Only the last case, 0x2000 bytes from 0x1000, may have erased anything: blocks 1 and 2 once
  // each. A higher count for block 1 would mean that a refused or zero-length request had touched
  // it.
  EXPECT_EQ(flashsim_block_erases("/dev/mtd0", 0), 0u);
  EXPECT_EQ(flashsim_block_erases("/dev/mtd0", 1), 1u);
  EXPECT_EQ(flashsim_block_erases("/dev/mtd0", 2), 1u);
  EXPECT_EQ(flashsim_block_erases("/dev/mtd0", 3), 0u);
  ::close(fd);
}

TEST_F(FlashsimTest, TransfersAreShortAtTheEndAndSeeksStayInsideTheDevice) {
  world.nor("/dev/mtd0", 0x1000, 0x1000).load();
  int fd = open_dev("/dev/mtd0");
  // Four bytes remain between 0xFFC and the end at 0x1000. The read leaves the position at the
  // end, where the next read and write both transfer 0 bytes without an error.
  EXPECT_EQ(read_at(fd, 0xFFC, 16).size(), 4u);
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), 0);
  EXPECT_EQ(::write(fd, &byte, 1), 0);
  EXPECT_EQ(lseek(fd, 0xFFE, SEEK_SET), 0xFFE);
  EXPECT_EQ(::write(fd, "\0\0\0\0", 4), 2);
  // The position just past the last byte is a valid seek target, but one byte further is not. The
  // relative seek below reaches the same limit: 0xFF0 + 0x10 = 0x1000.
  EXPECT_EQ(lseek(fd, 0x1000, SEEK_SET), 0x1000);
  EXPECT_EQ(lseek(fd, -0x10, SEEK_END), 0xFF0);
  EXPECT_EQ(lseek(fd, 0x10, SEEK_CUR), 0x1000);
  for (auto [off, whence] : {std::pair{0x1001L, SEEK_SET}, {-1L, SEEK_SET}, {1L, SEEK_END}}) {
    errno = 0;
    EXPECT_EQ(lseek(fd, off, whence), -1) << off;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(lseek64(fd, 0x20, SEEK_SET), 0x20);
  ::close(fd);
}

TEST_F(FlashsimTest, GetInfoReportsTheDescribedGeometry) {
  world.nor("/dev/mtd0", 0x20000, 0x1000)
      .nand("/dev/mtd1", 0x40000, 0x20000, 0x800)
      .device("/dev/mtd2", 7, 0x1000, 0x1000, 1)
      .load();
  // The expected values follow the field order of mtd_info_user: type, flags, size, erasesize,
  // writesize, oobsize and padding, the last of which is not compared. Type 7 must come back as
  // described, with the NOR capability flags.
  struct Case {
    const char* node;
    mtd_info_user expected;
  } cases[] = {{"/dev/mtd0", {MTD_NORFLASH, MTD_CAP_NORFLASH, 0x20000, 0x1000, 1, 0, 0}},
               {"/dev/mtd1", {MTD_NANDFLASH, MTD_CAP_NANDFLASH, 0x40000, 0x20000, 0x800, 64, 0}},
               {"/dev/mtd2", {7, MTD_CAP_NORFLASH, 0x1000, 0x1000, 1, 0, 0}}};
  for (const Case& c : cases) {
    int fd = open_dev(c.node, O_RDONLY);
    mtd_info_user info{};
    ASSERT_EQ(ioctl(fd, MEMGETINFO, &info), 0) << c.node;
    const mtd_info_user& e = c.expected;
    EXPECT_EQ(info.type, e.type) << c.node;
    EXPECT_EQ(info.flags, e.flags) << c.node;
    EXPECT_EQ(info.size, e.size) << c.node;
    EXPECT_EQ(info.erasesize, e.erasesize) << c.node;
    EXPECT_EQ(info.writesize, e.writesize) << c.node;
    EXPECT_EQ(info.oobsize, e.oobsize) << c.node;
    ::close(fd);
  }
}

TEST_F(FlashsimTest, ReadOnlyDescriptorRefusesChanges) {
  world.nor("/dev/mtd0", 0x1000, 0x1000).load();
  int fd = open_dev("/dev/mtd0", O_RDONLY);
  // The two refusals differ: write fails with EBADF, as on any descriptor not open for writing,
  // while the erase ioctl fails with EPERM.
  EXPECT_EQ(::write(fd, "\0", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(erase(fd, 0, 0x1000), -1);
  EXPECT_EQ(errno, EPERM);
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), 1);
  ::close(fd);
  // Steps number the changes made to flash, the same count that a powercut directive refers to.
  // Refused calls must not advance it, or a cut would land on the wrong operation.
  EXPECT_EQ(flashsim_steps(), 0u);
}

TEST_F(FlashsimTest, FaultHitsTheNthCallOfItsOperationOnly) {
  world.nor("/dev/mtd0", 0x1000, 0x1000)
      .directive("fault read 2 EIO")
      .directive("fault write 1 0 short=3")
      .directive("fault MEMERASE 1 EROFS")
      .load();
  // Calls are counted per operation, so the first write meets its fault although three reads came
  // before it. Each fault is spent once it hits: the call after it succeeds.
  int fd = open_dev("/dev/mtd0");
  char buf[8] = {};
  EXPECT_EQ(::read(fd, buf, 8), 8);
  EXPECT_EQ(::read(fd, buf, 8), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(::read(fd, buf, 8), 8);
  // An error number of 0 with short=3 is not a failure but a partial transfer: 3 of the 8 bytes
  // are written and the caller has to notice the count.
  EXPECT_EQ(pwrite_at(fd, 0, Bytes(8, 0)), 3);
  EXPECT_EQ(pwrite_at(fd, 0, Bytes(8, 0)), 8);
  EXPECT_EQ(erase(fd, 0, 0x1000), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(erase(fd, 0, 0x1000), 0);

  // Injected faults count from the inject call.
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_MEMGETINFO, 2, ENODEV, -1), 0);
  mtd_info_user info{};
  EXPECT_EQ(ioctl(fd, MEMGETINFO, &info), 0);
  EXPECT_EQ(ioctl(fd, MEMGETINFO, &info), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(flashsim_inject(FLASHSIM_OP_MEMLOCK, 1, 0, 4), -1);  // short needs read or write
  ::close(fd);
}

TEST_F(FlashsimTest, FailedOpenAndFailedCloseAsLinuxDoes) {
  world.nor("/dev/mtd0", 0x1000, 0x1000)
      .directive("fault open 1 EBUSY")
      .directive("fault close 1 EIO")
      .load();
  // The fault is used up by this call, so the open that follows gets a working descriptor for the
  // close test.
  EXPECT_EQ(::open("/dev/mtd0", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  int fd = open_dev("/dev/mtd0");
  // Linux releases a descriptor even when close reports an error. Calling close again would be
  // wrong, since the number may by then belong to another file.
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // released all the same
  EXPECT_EQ(errno, EBADF);
}

// flock faults count over every descriptor, simulated or not, and the failing call
// takes no lock; the next one goes through.
TEST_F(FlashsimTest, FlockFaultsOnAnyDescriptorTakeNoLock) {
  const std::string plain = dir.file("plain");
  rlp::test::write_file(plain, std::string_view("x"));
  world.nor("/dev/mtd0", 0x1000, 0x1000)
      .directive("fault flock 1 EINTR")
      .directive("fault flock 3 ENOLCK")
      .load();
  // The file is opened twice because flock locks belong to the open file description. Had the
  // failed call on the first descriptor taken the lock, the non-blocking request on the second
  // would be refused.
  const int file = ::open(plain.c_str(), O_RDONLY);
  const int other = ::open(plain.c_str(), O_RDONLY);
  const int dev = open_dev("/dev/mtd0", O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_GE(other, 0);
  errno = 0;
  EXPECT_EQ(flock(file, LOCK_EX), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);  // the failed call left the file unlocked
  // This is the third flock of the process, after one on each plain descriptor, so the second
  // directive hits here although it is the device's first.
  EXPECT_EQ(flock(dev, LOCK_SH), -1);
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_EQ(flock(dev, LOCK_SH), 0);
  flashsim_counters c{};
  ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &c), 0);
  EXPECT_EQ(c.calls[FLASHSIM_OP_FLOCK], 2U);  // only the calls on the device's descriptor
  ::close(file);
  ::close(other);
  ::close(dev);
}

// Every call through an entry point is counted once under its own name, whatever it
// reaches; fopen's own calls inside libc are not seen.
TEST_F(FlashsimTest, CountsTheProcessCallsThroughEachEntryPoint) {
  const std::string plain = dir.file("plain");
  rlp::test::write_file(plain, std::string_view("abc"));
  // The mapped path leads to an ordinary host file, so the calls below reach both a simulated
  // device and a real file and must be counted alike.
  world.nor("/dev/mtd0", 0x1000, 0x1000).map("/etc/mapped", plain).load();
  const int dev = open_dev("/dev/mtd0");
  const int file = ::open("/etc/mapped", O_RDONLY);
  ASSERT_GE(file, 0);
  char buf[4];
  struct stat st {};
  EXPECT_EQ(::read(file, buf, sizeof buf), 3);
  EXPECT_EQ(::read(dev, buf, sizeof buf), 4);
  EXPECT_EQ(lseek(dev, 0, SEEK_SET), 0);
  EXPECT_EQ(flock(file, LOCK_SH), 0);
  EXPECT_EQ(::stat("/dev/mtd0", &st), 0);
  EXPECT_EQ(::stat("/etc/mapped", &st), 0);
  // fstat is counted apart; libc (and a sanitizer's interceptors) may fstat on their own
  // around the other calls, so only this call's count is held.
  flashsim_calls around{};
  flashsim_get_calls(&around);
  const std::uint64_t fstats = around.fstat;
  EXPECT_EQ(::fstat(file, &st), 0);
  flashsim_get_calls(&around);
  EXPECT_EQ(around.fstat, fstats + 1);
  mtd_info_user info{};
  EXPECT_EQ(ioctl(dev, MEMGETINFO, &info), 0);
  std::FILE* f = std::fopen("/etc/mapped", "r");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::close(file);
  ::close(dev);
  flashsim_calls calls{};
  flashsim_get_calls(&calls);
  // The two opens are the device and the mapped file. The stream adds one to fopen and nothing to
  // open, and its fclose adds nothing to close, which stays at 2.
  EXPECT_EQ(calls.open, 2U);
  EXPECT_EQ(calls.read, 2U);
  EXPECT_EQ(calls.lseek, 1U);
  EXPECT_EQ(calls.flock, 1U);
  EXPECT_EQ(calls.stat, 2U);
  EXPECT_EQ(calls.ioctl, 1U);
  EXPECT_EQ(calls.fopen, 1U);
  EXPECT_EQ(calls.close, 2U);
  EXPECT_EQ(calls.write + calls.remove + calls.rename, 0U);
  // Clearing the counters resets these process-wide totals as well as the figures kept for each
  // device.
  flashsim_clear_counters();
  flashsim_get_calls(&calls);
  EXPECT_EQ(calls.open + calls.read + calls.close + calls.stat + calls.fopen, 0U);
}

TEST_F(FlashsimTest, PowerCutLeavesThePartlyDoneStepForTheNextProcess) {
  world.nor("/dev/mtd0", 0x2000, 0x1000).load();
  // The image starts as all zeros, so erased bytes show up as 0xFF and the point where an
  // interrupted erase stopped can be read from the file.
  Bytes image = rlp::test::filled(0x2000, 0x00);
  rlp::test::write_file(world.image("/dev/mtd0"), image);
  struct Case {
    const char* cut;
    Bytes expected_start;  // the first 8 bytes afterwards
  } cases[] = {
      // erase (step 0) done, program (step 1) cut after 3 bytes
      {"powercut 1 partial=3", {0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      // the erase is cut after 5 bytes
      {"powercut 0 partial=5", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    rlp::test::write_file(world.image("/dev/mtd0"), image);
    // The second world shares the directory, so its mtd0 uses the backing file just written
    // through the first one. That is how the image survives from one process to the next.
    rlp::test::World cut(dir);
    cut.nor("/dev/mtd0", 0x2000, 0x1000).directive(c.cut).load();
    // The cut ends the process with its own exit status, so the sequence needs a child. The codes
    // 1 to 3 would show that a step returned when it should not have.
    auto r = rlp::test::run_in_child([&] {
      int fd = ::open("/dev/mtd0", O_RDWR);
      if (erase(fd, 0, 0x1000) != 0) return 1;
      if (pwrite_at(fd, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}) != 8) return 2;
      std::printf("not reached\n");
      return 3;
    });
    EXPECT_TRUE(r.exited) << c.cut;
    EXPECT_EQ(r.exit_code, FLASHSIM_POWER_CUT_STATUS) << c.cut;
    EXPECT_EQ(r.out, "") << c.cut;
    Bytes after = read_file(world.image("/dev/mtd0"));
    ASSERT_EQ(after.size(), 0x2000u);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 8), c.expected_start) << c.cut;
    EXPECT_EQ(after[0x1000], 0x00) << "the second block is untouched";
  }
}

TEST_F(FlashsimTest, CountersAccountForTheFlashWorkDone) {
  std::string counters_file = dir.file("counters.txt");
  world.nand("/dev/mtd0", 0x8000, 0x2000, 0x800).directive("counters " + counters_file).load();
  auto r = rlp::test::run_in_child([&] {
    int fd = ::open("/dev/mtd0", O_RDWR);
    char buf[0x100];
    if (::read(fd, buf, sizeof buf) != 0x100) return 1;
    // Two calls erase three blocks: the first covers blocks 1 and 2, the second block 1 again.
    // Hence erases is 3 while MEMERASE is 2, and the counts per block are 2 and 1.
    if (erase(fd, 0x2000, 0x4000) != 0 || erase(fd, 0x2000, 0x2000) != 0) return 2;
    if (pwrite_at(fd, 0x2000, Bytes(0x1000, 0)) != 0x1000) return 3;
    ::close(fd);
    flashsim_counters c{};
    if (flashsim_get_counters("/dev/mtd0", &c) != 0) return 4;
    if (c.bytes_read != 0x100 || c.bytes_programmed != 0x1000 || c.erases != 3) return 5;
    if (c.calls[FLASHSIM_OP_OPEN] != 1 || c.calls[FLASHSIM_OP_MEMERASE] != 2 ||
        c.calls[FLASHSIM_OP_LSEEK] != 1 || c.calls[FLASHSIM_OP_CLOSE] != 1)
      return 6;
    if (flashsim_block_erases("/dev/mtd0", 1) != 2 || flashsim_block_erases("/dev/mtd0", 2) != 1)
      return 7;
    // A step is one call, whatever its size: two erases and one write make 3, although the first
    // erase covered two blocks and the write two pages.
    if (flashsim_steps() != 3) return 8;
    exit(0);  // a normal exit writes the counters file
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The file gives decimal figures, so 0x100 and 0x1000 appear as 256 and 4096. The last field
  // lists the erases of the four blocks in order, 0x8000 / 0x2000 = 4.
  EXPECT_EQ(rlp::test::read_text(counters_file),
            "/dev/mtd0 bytes_read=256 bytes_programmed=4096 erases=3 violations=0 open=1 "
            "close=1 lseek=1 read=1 write=1 MEMGETINFO=0 MEMGETBADBLOCK=0 MEMUNLOCK=0 "
            "MEMERASE=2 MEMLOCK=0 flock=0 block_erases=0,2,1,0\n");
  flashsim_clear_counters();
  flashsim_counters c{};
  ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &c), 0);
  EXPECT_EQ(c.calls[FLASHSIM_OP_OPEN], 0u);  // the child's work stayed in the child
  EXPECT_EQ(flashsim_get_counters("/dev/mtd7", &c), -1);
}

TEST_F(FlashsimTest, MappedPathsReachTheirHostFiles) {
  world.config("/dev/mtd0 0x0 0x1000 0x1000\n").nor("/dev/mtd0", 0x1000, 0x1000).load();
  FILE* f = std::fopen("/etc/fw_env.config", "r");
  ASSERT_NE(f, nullptr);
  char line[64] = {};
  EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "/dev/mtd0 0x0 0x1000 0x1000\n");

  // Paths under /nv lead to nv_dir() on the host. Writing, stat, rename and remove all use the
  // mapped name, and the host paths are checked to show that the real file was meant.
  f = std::fopen("/nv/debug.log", "a");
  ASSERT_NE(f, nullptr);
  std::fputs("line\n", f);
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(stat("/nv/debug.log", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(std::rename("/nv/debug.log", "/nv/debug.log.0"), 0);
  EXPECT_EQ(rlp::test::read_text(world.nv_dir() + "/debug.log.0"), "line\n");
  EXPECT_EQ(std::remove("/nv/debug.log.0"), 0);
  EXPECT_FALSE(rlp::test::file_exists(world.nv_dir() + "/debug.log.0"));
  EXPECT_EQ(::open("/nv/missing", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);

  // The backing store is a regular file, yet the node has to look like a character device to code
  // that checks its type.
  ASSERT_EQ(stat("/dev/mtd0", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(stat("/dev/mtd1", &st), -1);  // undescribed nodes never reach the real /dev
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::open("/dev/mtd1", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FlashsimTest, EveryEntryPointVariantReachesTheSimulator) {
  world.config("cfg\n").nor("/dev/mtd0", 0x1000, 0x1000).load();
  using OpenFn = int (*)(const char*);
  // Each entry wraps its call in a lambda, since the variadic opens and the two-argument ones have
  // no common function type. The openat variants get absolute paths, for which the directory
  // descriptor is ignored.
  const std::pair<const char*, OpenFn> opens[] = {
      {"open", [](const char* p) { return ::open(p, O_RDONLY); }},
      {"open64", [](const char* p) { return ::open64(p, O_RDONLY); }},
      {"__open_2", [](const char* p) { return __open_2(p, O_RDONLY); }},
      {"__open64_2", [](const char* p) { return __open64_2(p, O_RDONLY); }},
      {"openat", [](const char* p) { return ::openat(AT_FDCWD, p, O_RDONLY); }},
      {"openat64", [](const char* p) { return ::openat64(AT_FDCWD, p, O_RDONLY); }},
  };
  for (const auto& [name, open_fn] : opens) {
    // A descriptor that answers MEMGETINFO with the described size shows that this variant reached
    // the simulator; the config file opened the same way shows that it also follows the path
    // mapping.
    int dev = open_fn("/dev/mtd0");
    mtd_info_user info{};
    EXPECT_EQ(ioctl(dev, MEMGETINFO, &info), 0) << name;
    EXPECT_EQ(info.size, 0x1000u) << name;
    EXPECT_EQ(::close(dev), 0) << name;
    int cfg = open_fn("/etc/fw_env.config");
    char buf[8] = {};
    EXPECT_EQ(__read_chk(cfg, buf, sizeof buf, sizeof buf), 4) << name;
    EXPECT_STREQ(buf, "cfg\n") << name;
    ::close(cfg);
  }
  struct stat st {};
  struct stat64 st64 {};
  EXPECT_TRUE(stat("/dev/mtd0", &st) == 0 && S_ISCHR(st.st_mode));
  EXPECT_TRUE(stat64("/dev/mtd0", &st64) == 0 && S_ISCHR(st64.st_mode));
  EXPECT_TRUE(lstat("/dev/mtd0", &st) == 0 && S_ISCHR(st.st_mode));
  EXPECT_TRUE(lstat64("/etc/fw_env.config", &st64) == 0 && st64.st_size == 4);
  for (auto fopen_fn : {&std::fopen, &fopen64}) {
    FILE* f = fopen_fn("/etc/fw_env.config", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'c');
    std::fclose(f);
    // Streams work on mapped files but not on device nodes, which fopen refuses with EOPNOTSUPP.
    EXPECT_EQ(fopen_fn("/dev/mtd0", "r"), nullptr);
    EXPECT_EQ(errno, EOPNOTSUPP);
  }
}

// A node's permission bits: mode=, else the backing file's; checked against the caller's
// effective ids as the kernel checks a node, so root opens any node for anything.
TEST_F(FlashsimTest, NodesOpenForTheAccessTheirBitsGive) {
  struct Case {
    const char* node;
    int mode;  // -1: none given (the backing file's 0644)
    unsigned stat_bits;
    bool read, write;  // for an ordinary user, the owner of the backing file
  };
  const Case cases[] = {
      {"/dev/mtd0", -1, 0644, true, true},
      {"/dev/mtd1", 0, 0, false, false},
      {"/dev/mtd2", 0444, 0444, true, false},
      {"/dev/mtd3", 0200, 0200, false, true},
  };
  for (const Case& c : cases) {
    world.nor(c.node, 0x1000, 0x1000);
    // with_mode() applies to the device described just before it, so it must follow its nor()
    // call. Mode 0 is a real setting that denies all access, which is why "none given" needs -1.
    if (c.mode >= 0) world.with_mode(static_cast<unsigned>(c.mode));
  }
  world.load();
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    struct stat st {};
    ASSERT_EQ(::stat(c.node, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.stat_bits);
    for (const auto& [flags, allowed] : {std::pair{O_RDONLY, c.read}, std::pair{O_WRONLY, c.write},
                                         std::pair{O_RDWR, c.read && c.write}}) {
      errno = 0;
      const int fd = ::open(c.node, flags);
      // O_RDWR needs both bits, so of these nodes an ordinary user gets it only on mtd0.
      EXPECT_EQ(fd >= 0, root || allowed) << "flags " << flags;
      if (fd < 0) {
        EXPECT_EQ(errno, EACCES);
        continue;
      }
      struct stat by_fd {};
      EXPECT_EQ(::fstat(fd, &by_fd), 0);
      EXPECT_TRUE(S_ISCHR(by_fd.st_mode));
      EXPECT_EQ(by_fd.st_mode & 07777, c.stat_bits);
      // The descriptor and the path must report the same device number, so code that compares the
      // two sees one node.
      EXPECT_EQ(by_fd.st_rdev, st.st_rdev);
      ::close(fd);
    }
  }
}

timespec now_on(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t;
}

// The nanosecond part may be negative and then borrows from the seconds: from 1.9 s to 3.1 s gives
// 2 - 0.8 = 1.2.
double seconds_between(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// The virtual clock: a sleep returns at once and moves CLOCK_MONOTONIC on by its length;
// other clocks stay real; without the directive, sleeps are real.
TEST_F(FlashsimTest, VirtualClockMovesOnlyTheMonotonicClock) {
  world.directive("clock virtual").load();
  const timespec mono0 = now_on(CLOCK_MONOTONIC);
  const timespec boot0 = now_on(CLOCK_BOOTTIME);
  const timespec five = {5, 250000000};
  EXPECT_EQ(nanosleep(&five, nullptr), 0);
  EXPECT_EQ(nanosleep(&five, nullptr), 0);
  const double mono = seconds_between(mono0, now_on(CLOCK_MONOTONIC));
  const double boot = seconds_between(boot0, now_on(CLOCK_BOOTTIME));
  // Two sleeps of 5.25 s add up to 10.5 s on the monotonic clock. CLOCK_BOOTTIME is the real-time
  // reference and must show that hardly any time passed.
  EXPECT_GE(mono, 10.5);
  EXPECT_LT(mono, 10.5 + 2);  // plus the real time the test took
  EXPECT_LT(boot, 2);
  EXPECT_EQ(flashsim_slept_ns(), 10'500'000'000U);
  // Nanoseconds must stay below one billion, so this request is invalid by one. The virtual clock
  // has to refuse it as the kernel does.
  const timespec bad = {0, 1000000000};
  errno = 0;
  EXPECT_EQ(nanosleep(&bad, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);

  // The reset also ends the virtual clock, so the next sleep takes real time, is measured on
  // CLOCK_BOOTTIME and adds nothing to the virtual total.
  flashsim_reset();
  EXPECT_EQ(flashsim_slept_ns(), 0U);
  const timespec boot1 = now_on(CLOCK_BOOTTIME);
  const timespec short_sleep = {0, 20000000};
  EXPECT_EQ(nanosleep(&short_sleep, nullptr), 0);
  EXPECT_GE(seconds_between(boot1, now_on(CLOCK_BOOTTIME)), 0.02);
  EXPECT_EQ(flashsim_slept_ns(), 0U);
}

TEST_F(FlashsimTest, BadDescriptionIsRefusedWithAnEmptyWorld) {
  // A valid device is loaded first, so the failing stat after each bad text shows that a refused
  // description also removes what was there before.
  world.nor("/dev/mtd0", 0x1000, 0x1000).load();
  // In order: an erase size that does not divide the device size, a device without its file, a
  // fault count below 1, an unknown operation, an unknown directive, mode bits above 07777 and a
  // clock other than virtual.
  for (const char* bad :
       {"device /dev/mtd0 file=/x type=3 size=0x1000 erase=0x300\n",
        "device /dev/mtd0 type=3 size=0x1000 erase=0x1000\n", "fault read 0 EIO\n",
        "fault frobnicate 1 EIO\n", "launch rockets\n",
        "device /dev/mtd0 file=/x type=3 size=0x1000 erase=0x1000 mode=010000\n", "clock real\n"}) {
    rlp::test::Capture cap;
    EXPECT_EQ(flashsim_load_text(bad), -1) << bad;
    EXPECT_NE(cap.err().find("flashsim: description:1:"), std::string::npos) << bad;
    struct stat st {};
    EXPECT_EQ(stat("/dev/mtd0", &st), -1) << bad;
  }
}

}  // namespace
