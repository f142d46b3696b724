// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The exported commands on simulated flash: loading and the choice of the current copy,
// writing copies and their flag bytes, and the variable commands themselves.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "env_images.h"
#include "fw_env.h"
#include "test_support.h"

using namespace std::string_literals;
using envtest::list_of;
using envtest::make_image;
using envtest::Outcome;
using envtest::place_image;
using envtest::read_stored;
using envtest::run;
using envtest::run_argv;
using rlp::test::Bytes;
using rlp::test::read_file;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Each simulated device has four erase blocks of 0x1000 bytes, and the usual image fills a quarter
// of one. A write therefore has neighbouring bytes in the same block to preserve.
constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kImage = 0x400;
constexpr std::uint8_t kNor = 3;
constexpr std::uint8_t kNand = 4;

Outcome printenv(std::vector<std::string> args = {}) {
  return run_argv(fw_printenv, std::move(args));
}
Outcome setenv(std::vector<std::string> args) {
  return run_argv(fw_setenv, std::move(args));
}

// An empty optional means fw_getenv returned null, which keeps an undefined name apart from a
// variable whose value is the empty string.
struct Got {
  std::optional<std::string> value;
  std::string err;
};

// The returned text is copied into a string before any further command runs, so a test can hold
// several results at once and compare them freely.
Got getenv_of(const std::string& name) {
  Got got;
  const char* value = nullptr;
  Outcome r = run([&] {
    value = fw_getenv(name.c_str());
    return 0;
  });
  if (value != nullptr) got.value = value;
  got.err = r.err;
  return got;
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// Builds one line in the field order node, offset, image size, erase size, number of blocks. For
// example, offset 0x1100 and size 0x400 give "/dev/mtd0 0x1100 0x400 0x1000 0x1".
std::string config_line(const std::string& node, std::uint32_t offset, std::uint32_t size,
                        std::uint32_t erase, std::uint32_t blocks = 1) {
  return node + " " + hex(offset) + " " + hex(size) + " " + hex(erase) + " " + hex(blocks) + "\n";
}

// Gives each test its own directory and simulated world. dir is declared before world because
// world is constructed from it, and reverse destruction order ends world while the directory
// object still exists. A test describes devices and configuration, places images in the backing
// files, and calls world.load() before it runs a command.
class FwEnv : public testing::Test {
 public:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  // Two copies at offset 0 of /dev/mtd0 and /dev/mtd1, of the given flash types.
  void pair(const Bytes& copy0, const Bytes& copy1, std::uint8_t type0 = kNor,
            std::uint8_t type1 = kNor) {
    // Only a NAND device gets a real page size here; other types are described with 1, that is,
    // byte-wise programming.
    const std::uint32_t page = 0x200;
    world.device("/dev/mtd0", type0, kDevSize, kErase, type0 == kNand ? page : 1)
        .device("/dev/mtd1", type1, kDevSize, kErase, type1 == kNand ? page : 1)
        .config(config_line("/dev/mtd0", 0, static_cast<std::uint32_t>(copy0.size()), kErase) +
                config_line("/dev/mtd1", 0, static_cast<std::uint32_t>(copy1.size()), kErase));
    // The images go into the backing files before world.load(), so that the simulated devices
    // start with them. The size of each copy has already gone into its configuration line, so the
    // two may differ.
    place_image(world.image("/dev/mtd0"), kDevSize, 0, copy0);
    place_image(world.image("/dev/mtd1"), kDevSize, 0, copy1);
    world.load();
  }

  // One copy, inside the second erase block of /dev/mtd0 so that a write must keep the
  // bytes around it.
  static constexpr std::uint32_t kSingleOffset = 0x1100;
  // Prepares an image without a partner, so its header is expected to have no flag byte and its
  // variables start right after the 4 CRC bytes. It occupies 0x1100 to 0x14FF, with other data
  // before and behind it in the same erase block.
  void single(const Bytes& copy) {
    world.nor("/dev/mtd0", kDevSize, kErase)
        .config(config_line("/dev/mtd0", kSingleOffset, static_cast<std::uint32_t>(copy.size()),
                            kErase));
    Bytes file = rlp::test::filled(kDevSize, 0xFF);
    // A multiple of 7 modulo 256 differs between neighbours and repeats only after 256 bytes, so a
    // lost, erased or shifted byte around the image shows in a comparison.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
    std::copy(copy.begin(), copy.end(), file.begin() + kSingleOffset);
    rlp::test::write_file(world.image("/dev/mtd0"), file);
    world.load();
  }

  // For a copy placed by pair: it starts at offset 0 and carries a flag byte, which the last
  // argument says.
  envtest::StoredCopy stored(const std::string& node, std::uint32_t size = kImage) {
    return read_stored(world.image(node), 0, size, true);
  }
  // For the copy placed by single: it lies at kSingleOffset and has no flag byte.
  envtest::StoredCopy stored_single(std::uint32_t size = kImage) {
    return read_stored(world.image("/dev/mtd0"), kSingleOffset, size, false);
  }

  flashsim_counters counters(const char* node) {
    flashsim_counters c{};
    EXPECT_EQ(flashsim_get_counters(node, &c), 0);
    return c;
  }
};

// Makes a copy meant for a pair, with a flag byte, so its variable area is size less 5 bytes.
// Copies used alone come from make_image with no flag and have size less 4.
Bytes image_of(std::uint8_t flag, std::initializer_list<std::string_view> entries,
               bool good_crc = true, std::uint32_t size = kImage) {
  return make_image(size, flag, list_of(entries), good_crc);
}

// ---------------------------------------------------------------- loading

struct ChoiceCase {
  // The flash type decides how the two flag bytes are compared: as active and obsolete marks on
  // NOR, as write counters on NAND.
  std::uint8_t type;
  std::uint8_t f0, f1;
  bool valid0, valid1;
  const char* expected;  // value of "copy", null for the defaults
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// its type. Without it a failing row would be reported as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << (c.type == kNand ? "NAND" : "NOR") << " flags " << int{c.f0} << "/" << int{c.f1}
      << (c.valid0 ? " valid" : " bad") << "/" << (c.valid1 ? "valid" : "bad");
}

class CopyChoice : public FwEnv, public testing::WithParamInterface<ChoiceCase> {};

// The two copies hold different values of "copy", so the value read back tells which one the load
// took as current.
TEST_P(CopyChoice, LoadPicksTheCurrentCopy) {
  const ChoiceCase& c = GetParam();
  pair(image_of(c.f0, {"copy=0"}, c.valid0), image_of(c.f1, {"copy=1"}, c.valid1), c.type, c.type);
  const Got got = getenv_of("copy");
  if (c.expected != nullptr) {
    EXPECT_EQ(got.value, c.expected);
    EXPECT_EQ(got.err, "");  // an invalid copy beside a valid one goes unmentioned
  } else {
    EXPECT_EQ(got.value, std::nullopt);
    EXPECT_EQ(got.err, "Warning: Bad CRC, using default environment\n");
    // The default list has bootdelay, which neither copy contains, so finding it proves that the
    // defaults replaced both.
    EXPECT_EQ(getenv_of("bootdelay").value, "3");
  }
}

// The NOR rows show three rules. Equal flags choose copy 0; an erased byte 0xFF wins over any
// different value in the table, even over 1; and other pairs, such as 5 and 7, fall to copy 0. The
// NAND rows choose the later counter, where 0 follows 255, so 255/0 selects copy 1 and 0/255
// selects copy 0. A copy with a bad CRC loses whatever its flag says.
INSTANTIATE_TEST_SUITE_P(
    Tables, CopyChoice,
    testing::Values(
        // NOR: active/obsolete flags
        ChoiceCase{kNor, 1, 0, true, true, "0"}, ChoiceCase{kNor, 0, 1, true, true, "1"},
        ChoiceCase{kNor, 1, 1, true, true, "0"}, ChoiceCase{kNor, 0xFF, 0, true, true, "0"},
        ChoiceCase{kNor, 0, 0xFF, true, true, "1"}, ChoiceCase{kNor, 5, 7, true, true, "0"},
        ChoiceCase{kNor, 0xFF, 0xFF, true, true, "0"}, ChoiceCase{kNor, 7, 0xFF, true, true, "1"},
        ChoiceCase{kNor, 1, 0xFF, true, true, "1"}, ChoiceCase{kNor, 0xFE, 0xFF, true, true, "1"},
        // NAND: write counters
        ChoiceCase{kNand, 5, 6, true, true, "1"}, ChoiceCase{kNand, 6, 5, true, true, "0"},
        ChoiceCase{kNand, 255, 0, true, true, "1"}, ChoiceCase{kNand, 0, 255, true, true, "0"},
        ChoiceCase{kNand, 7, 7, true, true, "0"},
        // validity decides before the flags
        ChoiceCase{kNor, 1, 0, false, true, "1"}, ChoiceCase{kNor, 0, 1, true, false, "0"},
        ChoiceCase{kNand, 9, 3, false, true, "1"}, ChoiceCase{kNor, 1, 0, false, false, nullptr}));

TEST_F(FwEnv, OneErasedCopyGivesExactlyTheDefaults) {
  world.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x400 0x1000\n").load();
  const Bytes before = read_file(world.image("/dev/mtd0"));
  const Outcome r = printenv();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, envtest::default_listing);
  EXPECT_EQ(r.err, "Warning: Bad CRC, using default environment\n");
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);  // a load never writes
  // Each entry's newline in the listing stands for the NUL that ends it in the area; the extra 1
  // is the NUL that closes the list.
  EXPECT_EQ(default_environment_size, std::strlen(envtest::default_listing) + 1);
}

// With neither copy valid, the defaults count as the contents of copy 0, so the write treats that
// one as current and goes to copy 1.
TEST_F(FwEnv, BothCopiesBadPutsTheDefaultsInCopy0AndWritesCopy1) {
  world.nor("/dev/mtd0", kDevSize, kErase).nor("/dev/mtd1", kDevSize, kErase);
  world.config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n").load();
  const Outcome r = setenv({"foo", "bar"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "Warning: Bad CRC, using default environment\n");

  const auto copy1 = stored("/dev/mtd1");
  EXPECT_TRUE(copy1.crc_ok);
  EXPECT_EQ(copy1.flag, 1);
  // Eleven default entries and the new one, which is appended at index 11.
  ASSERT_EQ(copy1.entries.size(), 12U);
  EXPECT_EQ(copy1.entries[0], "bootargs=");
  EXPECT_EQ(copy1.entries[11], "foo=bar");

  // Copy 0 stays erased apart from byte 4, the flag behind the 4 CRC bytes: the defaults
  // themselves must not be written to it.
  Bytes expected0 = rlp::test::filled(kDevSize, 0xFF);
  expected0[4] = 0;  // only the obsolete mark reached copy 0
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), expected0);
  EXPECT_EQ(getenv_of("foo").value, "bar");
}

// One way for a load to fail: either the world that setup builds is wrong in itself, or a sound
// world gets a fault in the given call. FLASHSIM_OP_COUNT is no real operation and serves as the
// mark for no fault.
struct LoadFailure {
  const char* what;
  std::function<void(FwEnv&, rlp::test::World&)> setup;
  const char* err;
  flashsim_op fault_op = FLASHSIM_OP_COUNT;  // injected before each command, if any
  unsigned fault_nth = 0;
  int fault_errno = 0;
};

void PrintTo(const LoadFailure& c, std::ostream* os) {
  *os << c.what;
}

class LoadFails : public FwEnv, public testing::WithParamInterface<LoadFailure> {};

// A valid pair in which copy 0 is current: flag 1 against flag 0. A write to this pair therefore
// goes to copy 1 first.
const Bytes kGood0 = image_of(1, {"copy=0"});
const Bytes kGood1 = image_of(0, {"copy=1"});

// Runs all three commands against the same broken world. Each must give the load's own message and
// no result, and the write must stop before it changes the flash.
TEST_P(LoadFails, EveryCommandFailsWithTheLoadsMessage) {
  const LoadFailure& c = GetParam();
  c.setup(*this, world);
  const Bytes before0 = rlp::test::file_exists(world.image("/dev/mtd0"))
                            ? read_file(world.image("/dev/mtd0"))
                            : Bytes{};

  // Called anew before each command because fault_nth counts calls from the moment of injection.
  // An ASSERT in here leaves just the lambda, not the test.
  const auto arm = [&] {
    if (c.fault_op != FLASHSIM_OP_COUNT) {
      ASSERT_EQ(flashsim_inject(c.fault_op, c.fault_nth, c.fault_errno, -1), 0);
    }
  };

  arm();
  const Outcome p = printenv();
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, c.err);
  arm();
  const Outcome s = setenv({"copy", "new"});
  EXPECT_EQ(s.rc, -1);
  EXPECT_EQ(s.err, c.err);
  arm();
  const Got g = getenv_of("copy");
  EXPECT_EQ(g.value, std::nullopt);
  EXPECT_EQ(g.err, c.err);
  // before0 is empty when the device had no backing file to read, and then there is nothing to
  // compare.
  if (!before0.empty()) {
    EXPECT_EQ(read_file(world.image("/dev/mtd0")), before0);
  }
}

// The faults are chosen by call number within one load. Copy 0 is opened and read before copy 1,
// so the first open belongs to /dev/mtd0 and the second read to /dev/mtd1.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadFails,
    testing::Values(
        LoadFailure{
            "no configuration",
            [](FwEnv&, rlp::test::World& w) { w.nor("/dev/mtd0", kDevSize, kErase).load(); },
            "Cannot parse config file: No such file or directory\n"},
        LoadFailure{
            "copy 0 cannot be opened", [](FwEnv& f, rlp::test::World&) { f.pair(kGood0, kGood1); },
            "Can't open /dev/mtd0: No such device or address\n", FLASHSIM_OP_OPEN, 1, ENXIO},
        LoadFailure{"copy 1 cannot be read",
                    [](FwEnv& f, rlp::test::World&) { f.pair(kGood0, kGood1); },
                    "Read error on /dev/mtd1: Input/output error\n", FLASHSIM_OP_READ, 2, EIO},
        LoadFailure{"MTD information unavailable",
                    [](FwEnv& f, rlp::test::World&) { f.pair(kGood0, kGood1); },
                    "Cannot get MTD information: Inappropriate ioctl for device\n",
                    FLASHSIM_OP_MEMGETINFO, 1, ENOTTY},
        LoadFailure{"neither NOR nor NAND",
                    [](FwEnv& f, rlp::test::World&) { f.pair(kGood0, kGood1, 5, 5); },
                    "Unsupported flash type 5\n"},
        LoadFailure{"NOR beside NAND",
                    [](FwEnv& f, rlp::test::World&) { f.pair(kGood0, kGood1, kNor, kNand); },
                    "Incompatible flash types!\n"},
        LoadFailure{"area too small for the defaults",
                    [](FwEnv& f, rlp::test::World&) {
                      // An image of 0x40 bytes with a flag leaves 64 - 5 = 59 bytes for variables,
                      // too few for the 202 bytes of defaults. The false makes the CRC bad, which
                      // is what calls for the defaults.
                      f.pair(image_of(1, {"a=1"}, false, 0x40), image_of(0, {"a=2"}, false, 0x40));
                    },
                    "Error: environment area of 59 bytes cannot hold the default environment "
                    "(202 bytes)\n"},
        LoadFailure{"one copy one byte short of the defaults",
                    [](FwEnv& f, rlp::test::World&) {
                      // Without a flag byte the header takes 4 bytes, so 202 + 3 - 4 leaves 201,
                      // one byte less than needed.
                      f.single(make_image(default_environment_size + 3, std::nullopt,
                                          list_of({"copy=0"}), false));
                    },
                    "Error: environment area of 201 bytes cannot hold the default environment "
                    "(202 bytes)\n"}),
    [](const testing::TestParamInfo<LoadFailure>& row) {
      // GoogleTest accepts no spaces in test names, so the readable description goes through
      // test_name first.
      return rlp::test::test_name(row.param.what);
    });

// The defaults fill such an area to its last byte: a list that ends exactly at its end.
TEST_F(FwEnv, AreaExactlyTheSizeOfTheDefaultsTakesThem) {
  // The header of a paired copy is 5 bytes, so the area is exactly 202 bytes and the closing NUL
  // of the defaults is its last byte.
  const std::uint32_t size = default_environment_size + 5;
  pair(image_of(1, {"a=1"}, false, size), image_of(0, {"a=2"}, false, size));
  const Outcome r = printenv();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, envtest::default_listing);
  EXPECT_EQ(r.err, "Warning: Bad CRC, using default environment\n");
}

// A process started without standard input: each command opens the configuration file as
// descriptor 0, and closes it again, so that the next one can lock it.
TEST_F(FwEnv, CommandsWorkWithStandardInputClosed) {
  pair(kGood0, kGood1);
  rlp::test::Capture cap;  // its files are opened first
  std::string read_value = "(null)";
  bool free_after_read = false, free_after_write = false;
  // Neither 0 nor -1, so a write that was never tried cannot be mistaken for one that succeeded or
  // failed.
  int write_rc = -2;
  ASSERT_TRUE(rlp::test::with_descriptor_zero_free([&] {
    const char* value = fw_getenv("copy");
    if (value != nullptr) read_value = value;
    // fcntl with F_GETFD fails on a closed descriptor, so -1 means that the command released
    // descriptor 0.
    free_after_read = fcntl(0, F_GETFD) == -1;
    if (!free_after_read) return;  // a writer would wait for the reader's lock for ever
    write_rc = envtest::call(fw_setenv, {"copy", "new"});
    free_after_write = fcntl(0, F_GETFD) == -1;
  }));
  // The checks wait until the lambda has returned, since the command output is held by cap and
  // descriptor 0 is special inside it.
  EXPECT_EQ(cap.err(), "");
  EXPECT_EQ(read_value, "0");
  EXPECT_TRUE(free_after_read) << "descriptor 0 left open by fw_getenv";
  EXPECT_EQ(write_rc, 0);
  EXPECT_TRUE(free_after_write) << "descriptor 0 left open by fw_setenv";
  EXPECT_EQ(getenv_of("copy").value, "new");
}

// A device error differs from a bad CRC: it ends the load at once, and the other copy must not
// even be opened as a substitute.
TEST_F(FwEnv, CopyZeroFailingIsNotFollowedByCopyOne) {
  pair(kGood0, kGood1);
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_READ, 1, EIO, -1), 0);
  EXPECT_EQ(printenv().err, "Read error on /dev/mtd0: Input/output error\n");
  EXPECT_EQ(counters("/dev/mtd1").calls[FLASHSIM_OP_OPEN], 0U);
}

// The area of 59 bytes could not take the defaults, but one valid copy is enough to avoid them.
// The write then goes to copy 1, whose CRC was bad, and the last read shows that this copy has
// become current.
TEST_F(FwEnv, SmallAreaWithValidImageStaysReadable) {
  pair(image_of(1, {"a=1"}, true, 0x40), image_of(0, {"a=2"}, false, 0x40));
  EXPECT_EQ(getenv_of("a").value, "1");
  EXPECT_EQ(setenv({"a", "3"}).rc, 0);
  EXPECT_EQ(getenv_of("a").value, "3");
}

TEST_F(FwEnv, PrintenvReadsEachCopyOnceAndWritesNothing) {
  pair(kGood0, kGood1);
  const Outcome r = printenv();
  EXPECT_EQ(r.out, "copy=0\n");
  for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
    const auto c = counters(node);
    // The first node is opened once more, for the lock.
    const unsigned opens = std::string(node) == "/dev/mtd0" ? 2U : 1U;
    EXPECT_EQ(c.calls[FLASHSIM_OP_OPEN], opens) << node;
    EXPECT_EQ(c.calls[FLASHSIM_OP_CLOSE], opens) << node;
    EXPECT_EQ(c.bytes_read, kImage) << node;
    EXPECT_EQ(c.bytes_programmed + c.erases, 0U) << node;
  }
}

TEST_F(FwEnv, CopiesOfDifferentSizesLoadButAreNeverWritten) {
  // Copy 1 is current and smaller: a second load must still size its first buffer by copy 0.
  pair(image_of(0, {"copy=0"}, true, 0x400), image_of(1, {"copy=1"}, true, 0x200));
  // The first load ends with the smaller copy as the current one, which is the state the second
  // load starts from.
  EXPECT_EQ(getenv_of("copy").value, "1");
  EXPECT_EQ(getenv_of("copy").value, "1");
  flashsim_clear_counters();

  // The refusal has to come before any erase: the counters cleared above must show no write, erase
  // or programmed byte on either device.
  const Outcome r = setenv({"copy", "2"});
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err_no, EINVAL);
  EXPECT_EQ(r.err, "Error: environment copies differ in size, not writing\n");
  for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
    const auto c = counters(node);
    EXPECT_EQ(c.bytes_programmed + c.erases + c.calls[FLASHSIM_OP_WRITE], 0U) << node;
  }
}

// ---------------------------------------------------------------- writing copies

TEST_F(FwEnv, OneCopyIsRewrittenInPlaceKeepingTheBytesAround) {
  single(make_image(kImage, std::nullopt, list_of({"a=1"})));
  const Bytes before = read_file(world.image("/dev/mtd0"));
  const Outcome r = setenv({"b", "2"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");

  const auto copy = stored_single();
  EXPECT_TRUE(copy.crc_ok);
  EXPECT_THAT(copy.entries, ElementsAre("a=1", "b=2"));
  const Bytes after = read_file(world.image("/dev/mtd0"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + kSingleOffset, after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + kSingleOffset + kImage, before.end(),
                         after.begin() + kSingleOffset + kImage));
  const auto c = counters("/dev/mtd0");
  EXPECT_EQ(c.calls[FLASHSIM_OP_OPEN], 3U);  // to lock, to load and to write
  EXPECT_EQ(c.calls[FLASHSIM_OP_CLOSE], 3U);
}

// The new copy gets flag 1 and the old one goes from 1 to 0. On NOR that change only clears a bit,
// so it needs no erase, and the flag lies outside the CRC, so the old copy remains valid.
TEST_F(FwEnv, NorPairWritesCopy1ActiveAndMarksCopy0Obsolete) {
  pair(kGood0, kGood1);
  const Bytes before0 = read_file(world.image("/dev/mtd0"));
  EXPECT_EQ(setenv({"copy", "new"}).rc, 0);

  const auto copy1 = stored("/dev/mtd1");
  EXPECT_TRUE(copy1.crc_ok);
  EXPECT_EQ(copy1.flag, 1);
  EXPECT_THAT(copy1.entries, ElementsAre("copy=new"));
  Bytes expected0 = before0;
  expected0[4] = 0;
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), expected0);
  EXPECT_EQ(counters("/dev/mtd0").erases, 0U);

  // The next write goes back to copy 0.
  EXPECT_EQ(setenv({"copy", "newer"}).rc, 0);
  // The roles have swapped: copy 0 is rewritten with flag 1, and copy 1 is marked 0 in its turn.
  EXPECT_EQ(stored("/dev/mtd0").flag, 1);
  EXPECT_EQ(stored("/dev/mtd1").flag, 0);
  EXPECT_EQ(getenv_of("copy").value, "newer");
}

// Copy 1 is current because 255 is later than 254. The write gives copy 0 the counter 255 + 1,
// which is 0 in one byte, and the following load must still rank 0 above 255.
TEST_F(FwEnv, NandCounterWrapsAndTheCurrentCopyIsUntouched) {
  world.nand("/dev/mtd0", kDevSize, kErase, 0x200, {0}).nand("/dev/mtd1", kDevSize, kErase, 0x200);
  world.config("/dev/mtd0 0x0 0x400 0x1000 2\n/dev/mtd1 0x0 0x400 0x1000 2\n");
  // The image is placed in the second block since the first is bad; the range of 2 blocks in the
  // configuration leaves room for that skip.
  place_image(world.image("/dev/mtd0"), kDevSize, kErase, image_of(254, {"copy=0"}));
  place_image(world.image("/dev/mtd1"), kDevSize, 0, image_of(255, {"copy=1"}));
  world.load();
  const Bytes before1 = read_file(world.image("/dev/mtd1"));

  EXPECT_EQ(getenv_of("copy").value, "1");
  EXPECT_EQ(setenv({"copy", "new"}).rc, 0);
  // Block 0 of /dev/mtd0 is bad: the copy lives in block 1.
  const auto copy0 = read_stored(world.image("/dev/mtd0"), kErase, kImage, true);
  EXPECT_TRUE(copy0.crc_ok);
  EXPECT_EQ(copy0.flag, 0);
  EXPECT_THAT(copy0.entries, ElementsAre("copy=new"));
  EXPECT_EQ(read_file(world.image("/dev/mtd1")), before1);
  // A NAND pair needs no obsolete mark, since the higher counter already decides, so the old copy
  // takes no programming at all.
  const auto c1 = counters("/dev/mtd1");
  EXPECT_EQ(c1.bytes_programmed + c1.erases, 0U);
  EXPECT_EQ(getenv_of("copy").value, "new");  // counters 0 and 255: copy 0
}

// A fault in one call of a setenv on the kGood0 and kGood1 pair. nth includes the calls of the
// load that precedes the write.
struct WriteFailure {
  const char* what;
  flashsim_op op;
  unsigned nth;  // counted from before the command
  const char* err;
  bool target_written;
};

void PrintTo(const WriteFailure& c, std::ostream* os) {
  *os << c.what;
}

class WriteFails : public FwEnv, public testing::WithParamInterface<WriteFailure> {};

// Both devices are compared byte for byte afterwards. A failed open or erase must leave both as
// they were, while a failed close comes too late to prevent the new contents.
TEST_P(WriteFails, SetenvReportsFailure) {
  const WriteFailure& c = GetParam();
  pair(kGood0, kGood1);
  const Bytes before0 = read_file(world.image("/dev/mtd0"));
  const Bytes before1 = read_file(world.image("/dev/mtd1"));
  ASSERT_EQ(flashsim_inject(c.op, c.nth, EIO, -1), 0);
  const Outcome r = setenv({"copy", "new"});
  EXPECT_EQ(r.rc, -1);
  // The message for the failing call comes first, then the general one from the command.
  EXPECT_EQ(r.err, std::string(c.err) + "Error: can't write fw_env to flash\n");
  Bytes expected0 = before0;
  // By the time the target is closed, copy 0's flag has already been cleared, so a reported
  // failure can still leave the new copy as the current one.
  if (c.target_written) expected0[4] = 0;  // marked before the target's close failed
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), expected0);
  if (c.target_written) {
    EXPECT_THAT(stored("/dev/mtd1").entries, ElementsAre("copy=new"));
  } else {
    EXPECT_EQ(read_file(world.image("/dev/mtd1")), before1);
  }
}

// The lock opens copy 0's node first (and closes it last); a load of two copies opens
// and closes each once; the write opens both again.
INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFails,
    testing::Values(WriteFailure{"target open", FLASHSIM_OP_OPEN, 5,
                                 "Can't open /dev/mtd1: Input/output error\n", false},
                    WriteFailure{"erase", FLASHSIM_OP_MEMERASE, 1,
                                 "MTD erase error on /dev/mtd1: Input/output error\n", false},
                    WriteFailure{"target close", FLASHSIM_OP_CLOSE, 3,
                                 "I/O error on /dev/mtd1: Input/output error\n", true}),
    [](const testing::TestParamInfo<WriteFailure>& row) {
      return rlp::test::test_name(row.param.what);
    });

// The first close belongs to copy 0 during the load. Its image had been read in full, yet nothing
// may be printed from it.
TEST_F(FwEnv, FailingCloseAfterAReadFailsTheCommand) {
  pair(kGood0, kGood1);
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_CLOSE, 1, EIO, -1), 0);
  const Outcome r = printenv();
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "I/O error on /dev/mtd0: Input/output error\n");
}

TEST_F(FwEnv, FailingCloseOfTheCurrentCopyAfterAWriteFailsTheCommand) {
  pair(kGood0, kGood1);
  // The load makes closes 1 and 2, the write closes its target as number 3 and the old copy as
  // number 4.
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_CLOSE, 4, EIO, -1), 0);
  const Outcome r = setenv({"copy", "new"});
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err,
            "I/O error on /dev/mtd0: Input/output error\nError: can't write fw_env to flash\n");
}

// One failure of the step that marks the old copy obsolete, after the target has been written. f0
// and f1 decide which copy is old, and whether the missing mark matters.
struct MarkFailure {
  std::uint8_t f0, f1;  // the flag bytes on flash before the write
  bool valid0;          // copy 0's CRC; copy 1's is always right
  flashsim_op op;       // the marking's seek or its one-byte write fails
  long short_count;     // -1: fails with EIO; 0: the write writes nothing
  int rc;
  std::string err;
  const char* next_value;  // what the next load sees: "new", or the old copy's value
};

void PrintTo(const MarkFailure& c, std::ostream* os) {
  *os << "flags " << int{c.f0} << "/" << int{c.f1} << (c.valid0 ? "" : ", copy 0 bad") << ", "
      << (c.op == FLASHSIM_OP_LSEEK ? "seek"
          : c.short_count == 0      ? "empty write"
                                    : "write");
}

class MarkFails : public FwEnv, public testing::WithParamInterface<MarkFailure> {};

// The marking is the last seek and the last write of a NOR pair's setenv: count them in a
// clean run, then fail exactly that call in a second world. Whether the write counts is
// decided by the copy the next load picks: the target with its new flag 1, or the old
// copy, whose flag stayed as it was.
TEST_P(MarkFails, SucceedsOnlyWhenTheNextLoadPicksTheNewCopy) {
  const MarkFailure& c = GetParam();
  const Bytes copy0 = image_of(c.f0, {"copy=0"}, c.valid0);
  const Bytes copy1 = image_of(c.f1, {"copy=1"});
  unsigned calls = 0;
  {
    // The trial run has a directory of its own, so its write cannot alter the images used for the
    // real run.
    rlp::test::TempDir dry_dir;
    rlp::test::World dry{dry_dir};
    dry.nor("/dev/mtd0", kDevSize, kErase).nor("/dev/mtd1", kDevSize, kErase);
    dry.config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n");
    place_image(dry.image("/dev/mtd0"), kDevSize, 0, copy0);
    place_image(dry.image("/dev/mtd1"), kDevSize, 0, copy1);
    dry.load();
    ASSERT_EQ(setenv({"copy", "new"}).rc, 0);
    flashsim_counters a{}, b{};
    flashsim_get_counters("/dev/mtd0", &a);
    flashsim_get_counters("/dev/mtd1", &b);
    // Summed over both devices because the marking is on the old copy and the other calls are
    // spread over both. For writes this is 1 for the target block and 1 for the flag byte, so call
    // number 2 is made to fail.
    calls = static_cast<unsigned>(a.calls[c.op] + b.calls[c.op]);
  }
  pair(copy0, copy1);
  // A count of -1 asks for an error with EIO. A count of 0 makes the write return having written
  // nothing, and no errno goes with it.
  ASSERT_EQ(flashsim_inject(c.op, calls, c.short_count < 0 ? EIO : 0, c.short_count), 0);
  const Outcome r = setenv({"copy", "new"});
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.err, c.err);
  // Ties the return code to the effect: rows with code 0 must now read "new", and rows with -1
  // must still read the old value.
  EXPECT_EQ(getenv_of("copy").value, c.next_value);
}

// The blank before the newline is part of the message and has to match.
const char kSeekFailed0[] = "Cannot seek to set the flag on /dev/mtd0 \n";
const char kMarkFailed[] = "Could not set obsolete flag: Input/output error\n";
// A std::string, so that the character arrays above can be joined to it with + in the rows.
const std::string kNotWritten = "Error: can't write fw_env to flash\n";

// Each row follows from the old flag beside the target's new 1. With 0xFF/0 copy 0 is current,
// copy 1 gets 1, and 0xFF/1 still selects copy 0, so the command fails. With 0/0 copy 0 is current
// too, but 0/1 selects copy 1, so the command succeeds although the mark is missing.
INSTANTIATE_TEST_SUITE_P(
    Rows, MarkFails,
    testing::Values(
        // Copy 0 current with flag 1: both copies then carry 1, and copy 0 wins.
        MarkFailure{1, 0, true, FLASHSIM_OP_LSEEK, -1, -1, (kSeekFailed0 + kNotWritten), "0"},
        MarkFailure{1, 0, true, FLASHSIM_OP_WRITE, -1, -1, (kMarkFailed + kNotWritten), "0"},
        MarkFailure{1, 0, true, FLASHSIM_OP_WRITE, 0, -1, kNotWritten, "0"},
        // Copy 1 current with flag 1: copy 0 gets 1 as well and wins.
        MarkFailure{0, 1, true, FLASHSIM_OP_LSEEK, -1, 0,
                    "Cannot seek to set the flag on /dev/mtd1 \n", "new"},
        MarkFailure{0, 1, true, FLASHSIM_OP_WRITE, -1, 0, kMarkFailed, "new"},
        MarkFailure{0, 1, true, FLASHSIM_OP_WRITE, 0, 0, "", "new"},
        // Old flags other than 1: copy 0 current with 0 loses to the new copy 1 ...
        MarkFailure{0, 0, true, FLASHSIM_OP_WRITE, -1, 0, kMarkFailed, "new"},
        // ... but with an erased flag byte it wins over it;
        MarkFailure{0xFF, 0, true, FLASHSIM_OP_WRITE, -1, -1, (kMarkFailed + kNotWritten), "0"},
        // copy 1 current with an erased flag byte wins over the new copy 0;
        MarkFailure{7, 0xFF, true, FLASHSIM_OP_WRITE, -1, -1, (kMarkFailed + kNotWritten), "1"},
        // copy 1 current because copy 0 was bad, with flag 9: the new copy 0 wins.
        MarkFailure{1, 9, false, FLASHSIM_OP_WRITE, -1, 0, kMarkFailed, "new"}));

// ---------------------------------------------------------------- commands

const std::string kList = list_of({"bootcmd=bootm 21400000", "empty=", "a=1", "ab=2", "=odd"});

// args excludes the program name. out and err are both compared in full, because a command can
// print some variables and still fail.
struct PrintCase {
  std::vector<std::string> args;
  int rc;
  const char* out;
  const char* err;
};

void PrintTo(const PrintCase& c, std::ostream* os) {
  *os << "fw_printenv";
  for (const auto& arg : c.args) *os << " " << arg;
}

class Printenv : public FwEnv, public testing::WithParamInterface<PrintCase> {};

TEST_P(Printenv, PrintsWhatWasAskedFor) {
  const PrintCase& c = GetParam();
  single(make_image(kImage, std::nullopt, kList));
  const Outcome r = printenv(c.args);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// A name is printed as it was given, followed by "=" and the value, so asking for "a=" gives
// "a==1". The option -n counts only as the first argument; later it is taken for a name. An
// undefined name makes the result -1 but does not stop the names after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, Printenv,
    testing::Values(
        PrintCase{{}, 0, "bootcmd=bootm 21400000\nempty=\na=1\nab=2\n=odd\n", ""},
        PrintCase{{"a"}, 0, "a=1\n", ""}, PrintCase{{"a="}, 0, "a==1\n", ""},
        PrintCase{{"empty", "ab"}, 0, "empty=\nab=2\n", ""}, PrintCase{{"-n", "ab"}, 0, "2\n", ""},
        PrintCase{{"-n"}, -1, "", "## Error: `-n' option requires exactly one argument\n"},
        PrintCase{
            {"-n", "a", "ab"}, -1, "", "## Error: `-n' option requires exactly one argument\n"},
        PrintCase{{"a", "-n"}, -1, "a=1\n", "## Error: \"-n\" not defined\n"},
        PrintCase{{"a", "boot", "ab"}, -1, "a=1\nab=2\n", "## Error: \"boot\" not defined\n"}));

// "a" must not match "ab", nor "boot" match "bootcmd". The empty name is a name like the others
// and finds the entry "=odd". An undefined name gives null without a message, unlike fw_printenv.
TEST_F(FwEnv, GetenvMatchesWholeNamesOnly) {
  single(make_image(kImage, std::nullopt, kList));
  EXPECT_EQ(getenv_of("a").value, "1");
  EXPECT_EQ(getenv_of("a=").value, "1");
  EXPECT_EQ(getenv_of("a=junk").value, "1");  // compared up to its first '='
  EXPECT_EQ(getenv_of("empty").value, "");
  EXPECT_EQ(getenv_of("").value, "odd");
  const Got prefix = getenv_of("boot");
  EXPECT_EQ(prefix.value, std::nullopt);
  EXPECT_EQ(prefix.err, "");
}

// The pointer from fw_getenv must survive a print and a write, each of which loads the environment
// again. Its text is checked before the next fw_getenv, which may replace it.
TEST_F(FwEnv, GetenvTextOutlivesLaterCommands) {
  single(make_image(kImage, std::nullopt, kList));
  const char* short_value = fw_getenv("a");
  ASSERT_NE(short_value, nullptr);
  const std::string long_name = "long";
  // Far longer than the first result, so the storage for returned text has to cope with a larger
  // value.
  const std::string long_value(300, 'v');
  {
    rlp::test::Capture quiet;
    EXPECT_EQ(envtest::call(fw_printenv, {}), 0);
    EXPECT_EQ(envtest::call(fw_setenv, {long_name, long_value}), 0);
  }
  EXPECT_STREQ(short_value, "1");
  const char* grown = fw_getenv("long");
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string(grown), long_value);
  EXPECT_STREQ(fw_getenv("bootcmd"), "bootm 21400000");
}

// Both texts are raw areas with embedded NULs, hence the s suffix on the literals: a plain C
// string would end at the first one.
struct SetCase {
  const char* what;
  std::string area;  // initial variable area
  std::vector<std::string> args;
  std::string expected;  // the start of the written area
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.what;
}

class Setenv : public FwEnv, public testing::WithParamInterface<SetCase> {};

TEST_P(Setenv, ChangesTheListAndWritesIt) {
  const SetCase& c = GetParam();
  single(make_image(kImage, std::nullopt, c.area));
  const Outcome r = setenv(c.args);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  const auto copy = stored_single();
  EXPECT_TRUE(copy.crc_ok);
  // Compares only as many bytes as the row gives, so a row can include leftovers behind the list
  // or stop at its closing NUL.
  EXPECT_EQ(copy.area.substr(0, c.expected.size()), c.expected);
}

// Deleting moves the tail down and leaves the old bytes behind it. In delete_middle "c=3" and two
// NULs move from offset 8 to 4, and "=3" from the old place remains at offset 9. Deleting the
// final entry puts two NULs at its start. Setting an existing name deletes it and appends it, so
// it moves to the end. Some literals are split because "\0" followed by a digit would be read as
// one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, Setenv,
    testing::Values(
        SetCase{"delete_middle", "a=1\0b=2\0c=3\0\0"s, {"b"}, "a=1\0c=3\0\0=3\0\0"s},
        SetCase{"delete_last",
                "a=1\0b=2\0\0"s,
                {"b"},
                "a=1\0\0\0"
                "2\0\0"s},
        SetCase{"delete_only",
                "a=1\0\0"s,
                {"a"},
                "\0\0"
                "1\0\0"s},
        SetCase{"delete_undefined", "a=1\0\0"s, {"zz"}, "a=1\0\0"s},
        SetCase{"reset_moves_to_end", "a=1\0b=2\0\0"s, {"a", "9"}, "b=2\0a=9\0\0"s},
        SetCase{
            "parts_joined", "\0"s, {"bootcmd", "bootm", "21400000"}, "bootcmd=bootm 21400000\0\0"s},
        SetCase{"empty_value", "a=1\0\0"s, {"e", ""}, "a=1\0e=\0\0"s},
        SetCase{"serial_while_absent", "a=1\0\0"s, {"serial#", "42"}, "a=1\0serial#=42\0\0"s},
        SetCase{"empty_list_with_junk_behind", "\0X=1\0\0"s, {"n", "v"}, "n=v\0\0"s}),
    [](const testing::TestParamInfo<SetCase>& row) { return std::string(row.param.what); });

// Once set, serial# can be neither replaced nor deleted. The name is compared up to "=", so
// "serial#=" is refused as well, and the message repeats the argument as typed.
TEST_F(FwEnv, SerialNumberCannotBeChangedOnceSet) {
  single(make_image(kImage, std::nullopt, list_of({"serial#=1234", "serial#2=5", "a=1"})));
  const Bytes before = read_file(world.image("/dev/mtd0"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"serial#", "x"}, {"serial#"}, {"serial#=", "x"}, {"serial#="}}) {
    const Outcome r = setenv(args);
    EXPECT_EQ(r.rc, -1) << args[0];
    EXPECT_EQ(r.err_no, EROFS) << args[0];
    EXPECT_EQ(r.err, "Can't overwrite \"" + args[0] + "\"\n");
  }
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
  // Only the exact name is protected, not a shorter or a longer one.
  EXPECT_EQ(setenv({"serial", "x"}).rc, 0);
  // Replacing this entry moves it behind "serial=x", which explains the order expected below.
  EXPECT_EQ(setenv({"serial#2", "6"}).rc, 0);
  EXPECT_THAT(stored_single().entries,
              ElementsAre("serial#=1234", "a=1", "serial=x", "serial#2=6"));
}

TEST_F(FwEnv, NewEntryMustFitWithTheClosingNul) {
  // 64 bytes less the 4 CRC bytes leave 60. A value of 57 needs 2 + 57 + 2 = 61 bytes and is
  // refused; one of 56 needs exactly 60 and fits.
  constexpr std::uint32_t kSmall = 0x40;  // 60 bytes of variables with one copy
  single(make_image(kSmall, std::nullopt, list_of({"a=1"})));
  const Bytes before = read_file(world.image("/dev/mtd0"));

  // Re-setting "a" frees its 4 bytes: "a=" + value + two NULs may take all 60.
  const Outcome over = setenv({"a", std::string(57, 'x')});
  EXPECT_EQ(over.rc, -1);
  // An overflow leaves errno at 0, unlike the refusals that set EINVAL or EROFS.
  EXPECT_EQ(over.err_no, 0);
  EXPECT_EQ(over.err, "Error: environment overflow, \"a\" deleted\n");
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
  // The deletion named in the message happened in memory alone; the flash was not written, so the
  // next load finds the old value.
  EXPECT_EQ(getenv_of("a").value, "1");

  const Outcome fit = setenv({"a", std::string(56, 'x')});
  EXPECT_EQ(fit.rc, 0);
  const auto copy = stored_single(kSmall);
  EXPECT_TRUE(copy.crc_ok);
  EXPECT_EQ(copy.area, "a=" + std::string(56, 'x') + "\0\0"s);
}

// The missing configuration file acts as a probe: a load would print that it cannot be parsed. An
// empty error text therefore shows that the argument check comes first.
TEST_F(FwEnv, SetenvWithoutANameReadsNothing) {
  world.load();  // no configuration file at all
  for (int argc : {0, 1}) {
    char tool[] = "fw_setenv";
    char* argv[] = {tool, nullptr};
    const Outcome r = run([&] { return fw_setenv(argc, argv); });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err_no, EINVAL);
    EXPECT_EQ(r.err, "");  // the configuration was not even looked at
  }
}

// "a=1", then "b=" and x's up to the end of the area without a NUL.
std::string unterminated_area() {
  std::string area = "a=1\0b="s;
  // The area without a flag byte is 0x400 - 4 = 1020 bytes. The first 6 are taken, so 1014 x's
  // follow and no NUL ends the last entry.
  area.append(kImage - 4 - area.size(), 'x');
  return area;
}

TEST_F(FwEnv, UnterminatedListFailsOnlyWhereTheDamageIsReached) {
  single(make_image(kImage, std::nullopt, unterminated_area()));
  const Bytes before = read_file(world.image("/dev/mtd0"));
  const std::string damage = "## Error: environment not terminated\n";

  // The search stops at the entry it wants, so "a" is found although the list is damaged further
  // on.
  EXPECT_EQ(getenv_of("a").value, "1");
  const Got b = getenv_of("b");
  EXPECT_EQ(b.value, std::nullopt);
  EXPECT_EQ(b.err, damage);

  const Outcome all = printenv();
  EXPECT_EQ(all.rc, -1);
  EXPECT_EQ(all.out, "a=1\n");
  EXPECT_EQ(all.err, damage);
  EXPECT_EQ(printenv({"a"}).rc, 0);
  // Looking for "zz" runs through the whole list into the damage and ends the command, so "a" is
  // not printed even though it could be found.
  const Outcome named = printenv({"zz", "a"});
  EXPECT_EQ(named.rc, -1);
  EXPECT_EQ(named.out, "");  // names after the damage are not handled
  EXPECT_EQ(named.err, damage);

  // A write needs the end of the list, so it must fail even for "a", which lies before the damage,
  // and whether it sets or deletes.
  for (const auto& args : std::vector<std::vector<std::string>>{{"zz", "1"}, {"a", "2"}, {"a"}}) {
    const Outcome r = setenv(args);
    EXPECT_EQ(r.rc, -1) << args[0];
    EXPECT_EQ(r.err_no, EINVAL) << args[0];
    EXPECT_EQ(r.err, damage) << args[0];
  }
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
}

// With standard output and standard error in one log (standard output then fully
// buffered), the entries before the damage come before its message, as they were written.
TEST_F(FwEnv, UnterminatedListComesBeforeItsMessageInOneLog) {
  single(make_image(kImage, std::nullopt, unterminated_area()));
  const std::string log = dir.file("log");
  const rlp::test::ChildResult r = rlp::test::run_in_child([&log] {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr) return 3;
    if (dup2(fileno(stdout), STDERR_FILENO) < 0) return 3;
    const int rc = envtest::call(fw_printenv, {});
    (void)std::fflush(stdout);
    return rc == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rlp::test::read_text(log), "a=1\n## Error: environment not terminated\n");
}

// Here the last entry is complete and readable, but the area is used up and the NUL that closes
// the list has no place. Reading works, while a change, even a deletion that would make room, is
// refused.
TEST_F(FwEnv, EntryEndingAtTheLastByteLeavesNoRoomForTheClosingNul) {
  std::string area = "a=1\0b="s;
  area.append(kImage - 4 - area.size() - 1, 'x');
  area.push_back('\0');  // the last entry's NUL is the area's last byte
  single(make_image(kImage, std::nullopt, area));
  const Bytes before = read_file(world.image("/dev/mtd0"));
  // Of the 1020 bytes, 4 hold "a=1" with its NUL, 2 hold "b=" and 1 is the final NUL, which leaves
  // 1013 for the value.
  EXPECT_EQ(getenv_of("b").value, std::string(kImage - 4 - 7, 'x'));
  const Outcome r = setenv({"b"});
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err_no, EINVAL);
  EXPECT_EQ(r.err, "## Error: environment not terminated\n");
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
}

}  // namespace
