// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The health check. Everything that reads the configuration, examines the nodes, takes the
// lock and reads and chooses the copies is the environment module's own code, linked from
// its objects; this unit only looks at what that code found and says what it means.
#include "check.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>

#include "env_list.h"
#include "env_state.h"
#include "fw_env.h"
#include "input_file.h"
#include "session.h"
#include "unique_fd.h"

namespace envcheck {

namespace {

using bootenv::device_table;
using bootenv::env_device;

// The module's messages, which it prints on standard error, collected in memory while it
// runs so that each can be quoted in the finding it explains.
class message_capture {
 public:
  // Swaps the stderr pointer itself, which glibc allows, so code that prints to stderr needs no
  // change. If no memory stream can be had, stderr stays as it is: messages go to the real one and
  // take() returns "".
  message_capture() : saved_(stderr) {
    stream_ = open_memstream(&buffer_, &size_);
    if (stream_ != nullptr) stderr = stream_;
  }
  // A copy would restore stderr and free the buffer a second time.
  message_capture(const message_capture&) = delete;
  message_capture& operator=(const message_capture&) = delete;
  // The order matters: stderr is put back before its stream is closed, and the buffer is freed
  // only after fclose, which may still write to it.
  ~message_capture() {
    stderr = saved_;
    if (stream_ != nullptr) (void)std::fclose(stream_);
    std::free(buffer_);
  }

  // The messages since the last call, on one line ("; " between them); "" when none.
  const char* take() {
    // The result lies in this object and is overwritten by the next call, so a caller that needs
    // it longer has to copy it.
    text_[0] = '\0';
    if (stream_ == nullptr) return text_;
    (void)std::fflush(stream_);
    std::size_t out = 0;
    // Each pass adds at most two characters; the margin of three keeps room for them and the
    // closing NUL. Text beyond the 256 bytes is cut off.
    for (std::size_t i = taken_; i < size_ && out + 3 < sizeof text_; ++i) {
      const char c = buffer_[i];
      if (c != '\n') {
        text_[out++] = c;
      } else if (i + 1 < size_) {
        // Only a line end with more text after it becomes "; ", so "a\nb\n" reads "a; b" with
        // nothing trailing.
        text_[out++] = ';';
        text_[out++] = ' ';
      }
    }
    text_[out] = '\0';
    // Moves past everything collected, including what was cut off above, so that no later finding
    // quotes an old message.
    taken_ = size_;
    return text_;
  }

 private:
  FILE* saved_;
  FILE* stream_ = nullptr;
  // Owned here but set by the memory stream, which may move it as it grows; buffer_ and size_ are
  // current only after a flush or the close.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  // How much of buffer_ earlier calls of take() have already handed out.
  std::size_t taken_ = 0;
  char text_[256] = {};
};

// The bytes before the variable area: the CRC word, and a flag byte only when two copies are
// configured. The CRC covers neither of them.
constexpr std::uint32_t header_size(bool with_flag) {
  return bootenv::crc_size + (with_flag ? bootenv::flag_size : 0U);
}

// Copied out bytewise, so the image needs no alignment; the word is taken in the byte order of the
// machine that runs the check.
std::uint32_t stored_crc_of(const std::uint8_t* image) {
  std::uint32_t word = 0;
  std::memcpy(&word, image, sizeof word);
  return word;
}

// Starting from 0 gives the plain zlib CRC-32 of the whole run. find_other_size reaches the same
// value piece by piece.
std::uint32_t crc_of(const std::uint8_t* bytes, std::uint32_t size) {
  return static_cast<std::uint32_t>(crc32(0, bytes, size));
}

const char* type_text(std::uint8_t type) {
  switch (type) {
    case MTD_NORFLASH:
      return "NOR flash";
    case MTD_NANDFLASH:
      return "NAND flash";
    default:
      return "neither NOR nor NAND";
  }
}

// The erase blocks an image touches, counted from the start of the block it begins in. An image of
// 0x10000 bytes that starts 0x100 into a 0x10000 block touches two: (0x10100 + 0xFFFF) / 0x10000 =
// 2. The erase size must not be 0.
std::uint32_t blocks_for(std::uint32_t offset_in_block, std::uint32_t image_size,
                         std::uint32_t erase_size) {
  // Widened before adding, so that a large offset and size cannot wrap around 32 bits.
  const std::uint64_t bytes = std::uint64_t{offset_in_block} + image_size;
  return static_cast<std::uint32_t>((bytes + erase_size - 1) / erase_size);
}

// --- the configuration against the device --------------------------------------------

void check_erase_size(report& r, int i) {
  const copy_facts& c = r.copy[i];
  const std::uint32_t device = c.device_erase_size;
  // Without an erase size from the device there is nothing to compare with, and the remainders
  // below would divide by 0.
  if (device == 0) return;
  if (c.erase_size == device) {
    add(r, "config.erase-size", severity::ok, i, "copy %d: erase size 0x%x is the device's", i,
        static_cast<unsigned>(device));
    return;
  }
  // On NOR a multiple of the device's sectors is one erase request over several of them;
  // on NAND bad blocks are marked per device block, which a larger one would step over.
  if (c.type == MTD_NORFLASH && c.erase_size > device && c.erase_size % device == 0) {
    // For example 0x10000 configured over sectors of 0x2000 is reported as 8 sectors for each
    // erase.
    add(r, "config.erase-size", severity::ok, i,
        "copy %d: erase size 0x%x is %u of the device's 0x%x sectors: each write erases them "
        "in one request",
        i, static_cast<unsigned>(c.erase_size), static_cast<unsigned>(c.erase_size / device),
        static_cast<unsigned>(device));
    return;
  }
  // The position is taken within the device's block, not the configured one, because the hint
  // proposes the device's size. An image of 0x2000 bytes at 0x3000 with device blocks of 0x2000
  // starts 0x1000 into its block and needs two of them.
  const std::uint32_t in_block = c.offset % device;
  finding& f = add(r, "config.erase-size-mismatch", severity::error, i,
                   "copy %d: erase size 0x%x, but %s erases blocks of 0x%x: %s", i,
                   static_cast<unsigned>(c.erase_size), c.node, static_cast<unsigned>(device),
                   c.erase_size < device ? "the driver refuses every erase, so every write fails"
                                         : "bad blocks and erases do not line up with the "
                                           "device's blocks");
  hint(f, "set ERASE-SIZE to 0x%x and BLOCKS to 0x%x or more", static_cast<unsigned>(device),
       static_cast<unsigned>(blocks_for(in_block, c.image_size, device)));
}

// Compares three ends that are easily confused: where the image ends, where the reserved blocks
// end and where the device ends. An image past the device is an error, since it cannot be read; a
// reservation past it is only a warning.
void check_range(report& r, int i) {
  const copy_facts& c = r.copy[i];
  const env_device& entry = device_table[i];
  const std::uint64_t image_end = std::uint64_t{c.offset} + c.image_size;
  const std::uint64_t start = bootenv::range_start(entry);
  const std::uint64_t top = bootenv::range_top(entry);
  // Counted from the start of the reserved range, so an image that begins in the middle of a block
  // is charged for the whole of it.
  const std::uint32_t needed =
      blocks_for(c.offset - static_cast<std::uint32_t>(start), c.image_size, c.erase_size);
  bool fine = true;
  // The image is tested first and the range only otherwise, so one wrong OFFSET does not give two
  // findings for the same end.
  if (c.device_known && image_end > c.device_size) {
    fine = false;
    finding& f = add(r, "config.image-outside-device", severity::error, i,
                     "copy %d: the image (0x%x bytes at 0x%x) ends at 0x%llx, past the end of "
                     "%s (0x%x bytes): it cannot be read",
                     i, static_cast<unsigned>(c.image_size), static_cast<unsigned>(c.offset),
                     static_cast<unsigned long long>(image_end), c.node,
                     static_cast<unsigned>(c.device_size));
    hint(f, "check OFFSET and ENV-SIZE against the partition (cat /proc/mtd)");
  } else if (c.device_known && top > c.device_size) {
    fine = false;
    finding& f = add(r, "config.range-outside-device", severity::warning, i,
                     "copy %d: the 0x%x blocks of 0x%x reserved from 0x%llx end at 0x%llx, past "
                     "the end of %s (0x%x bytes)",
                     i, static_cast<unsigned>(c.block_count), static_cast<unsigned>(c.erase_size),
                     static_cast<unsigned long long>(start), static_cast<unsigned long long>(top),
                     c.node, static_cast<unsigned>(c.device_size));
    hint(f, "set BLOCKS to 0x%x (what the image needs) or to what fits the partition",
         static_cast<unsigned>(needed));
  }
  // Stands apart from the device tests: it compares two numbers of the same configuration line and
  // holds even when the device is unknown.
  if (needed > c.block_count) {
    fine = false;
    finding& f = add(r, "config.range-too-small", severity::error, i,
                     "copy %d: the image needs 0x%x erase blocks of 0x%x from 0x%llx, the line "
                     "reserves 0x%x: every write fails with \"End of range reached, aborting\"",
                     i, static_cast<unsigned>(needed), static_cast<unsigned>(c.erase_size),
                     static_cast<unsigned long long>(start), static_cast<unsigned>(c.block_count));
    hint(f, "set BLOCKS to 0x%x", static_cast<unsigned>(needed));
  }
  // The good finding needs both: no complaint above, and a device whose size was really compared.
  if (fine && c.device_known) {
    add(r, "config.range", severity::ok, i,
        "copy %d: image 0x%x..0x%llx in the 0x%x reserved blocks 0x%llx..0x%llx, inside %s", i,
        static_cast<unsigned>(c.offset), static_cast<unsigned long long>(image_end),
        static_cast<unsigned>(c.block_count), static_cast<unsigned long long>(start),
        static_cast<unsigned long long>(top), c.node);
  }
}

// NAND: the bad blocks of the reserved range, through the module's own test.
void check_bad_blocks(report& r, message_capture& messages, int i) {
  copy_facts& c = r.copy[i];
  const env_device& entry = device_table[i];
  // Opened through the module, which prints its reason on failure; take() then puts that reason
  // into the finding.
  const rlp::unique_fd fd(bootenv::open_copy(i, O_RDONLY));
  if (!fd) {
    add(r, "device.bad-blocks", severity::error, i, "copy %d: bad blocks not examined: %s", i,
        messages.take());
    return;
  }
  const std::uint64_t start = bootenv::range_start(entry);
  std::uint64_t end = bootenv::range_top(entry);
  // Blocks past the end of the device do not exist and must not be counted as good; check_range
  // reports that case.
  if (end > c.device_size) end = c.device_size;
  std::uint32_t good = 0;
  for (std::uint64_t block = start; block < end; block += entry.erase_size) {
    // The call gets the address of a copy, so whatever it does to the position, the loop still
    // steps block by block.
    std::uint64_t position = block;
    const int bad = bootenv::is_bad_block(fd.get(), MTD_NANDFLASH, &position);
    if (bad < 0) {
      add(r, "device.bad-blocks", severity::error, i, "copy %d: %s", i, messages.take());
      return;
    }
    if (bad == 0) {
      ++good;
    } else {
      // The array keeps the first positions for the message, while the count goes on past its
      // size, because read_range needs the full number.
      if (c.bad_count < std::size(c.bad_blocks)) {
        c.bad_blocks[c.bad_count] = static_cast<std::uint32_t>(block);
      }
      ++c.bad_count;
    }
  }
  // Set only after the whole range was walked; the early returns above leave it alone, so a
  // partial count does not pass for a finished scan.
  c.blocks_scanned = true;
  const std::uint32_t needed =
      blocks_for(c.offset - static_cast<std::uint32_t>(start), c.image_size, entry.erase_size);
  // Signed, because the result may be negative. With three blocks reserved and one needed, one bad
  // block leaves 1 to spare, two leave 0 and three leave -1.
  c.spare_blocks = static_cast<long>(good) - static_cast<long>(needed);
  char list[160] = "none";
  std::size_t used = 0;
  for (std::size_t b = 0; b < c.bad_count && b < std::size(c.bad_blocks); ++b) {
    const int n = std::snprintf(list + used, sizeof list - used, "%s0x%x", b == 0 ? "" : ",",
                                static_cast<unsigned>(c.bad_blocks[b]));
    // snprintf returns the length it wanted to write, so a result that does not fit ends the list
    // here, still closed by its NUL. The count in the message stays complete.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof list - used) break;
    used += static_cast<std::size_t>(n);
  }
  // No spare block is a warning, since the image still fits but the next block to go bad breaks
  // that. Fewer good blocks than needed is an error.
  const severity level = c.spare_blocks < 0    ? severity::error
                         : c.spare_blocks == 0 ? severity::warning
                                               : severity::ok;
  finding& f = add(r, "device.bad-blocks", level, i,
                   "copy %d: %zu bad blocks in the reserved range (%s); %u good, the image needs "
                   "%u: %ld to spare",
                   i, c.bad_count, list, static_cast<unsigned>(good), static_cast<unsigned>(needed),
                   c.spare_blocks);
  if (level != severity::ok) {
    hint(f, "reserve more blocks (BLOCKS) where the partition has room");
  }
}

// Whether fw_setenv could open the node for writing, as it will: opened read-write and
// closed at once, nothing written. An open tells what access(2) cannot: a partition the
// kernel keeps read-only refuses it even to root.
void check_writable(report& r, message_capture& messages, int i) {
  copy_facts& c = r.copy[i];
  // Two copies on the same node share one answer, so the node is opened for writing once and
  // reported once. Nodes are matched by path alone.
  for (int earlier = 0; earlier < i; ++earlier) {
    if (std::strcmp(r.copy[earlier].node, c.node) == 0) {
      c.writable = r.copy[earlier].writable;
      return;
    }
  }
  if (const rlp::unique_fd fd(bootenv::open_copy(i, O_RDWR)); fd) {
    c.writable = 1;
    add(r, "device.writable", severity::ok, i, "copy %d: %s can be opened for writing", i, c.node);
    return;
  }
  c.writable = 0;
  // The device's own flags tell a partition nobody can write from a node this user may not write;
  // the two need different hints. With the device unknown, the second is assumed.
  const bool read_only = c.device_known && (c.device_flags & MTD_WRITEABLE) == 0;
  finding& f = add(r, read_only ? "device.read-only" : "device.not-writable", severity::warning, i,
                   "copy %d: %s%s: fw_setenv fails", i, messages.take(),
                   read_only ? " (the kernel keeps the partition read-only)" : "");
  hint(f, read_only ? "the partition is read-only in the kernel's partition table"
                    : "run fw_setenv as a user that may write the node (usually root)");
}

// Reports what the MTD layer says about the node, then runs the tests that need it.
// check_bad_blocks has to run here, before any check_copy, because read_range uses the bad-block
// count it leaves behind.
void check_device(report& r, message_capture& messages, int i) {
  copy_facts& c = r.copy[i];
  if (!c.device_known) {
    add(r, "device.info", severity::error, i, "copy %d: %s: no MTD information%s", i, c.node,
        i == 1 && !r.copy[0].read ? " (the load stops at copy 0)" : "");
    return;
  }
  const bool supported = c.type == MTD_NORFLASH || c.type == MTD_NANDFLASH;
  add(r, "device.info", supported ? severity::ok : severity::error, i,
      "copy %d: %s: %s (MTD type %u), 0x%x bytes, erase blocks of 0x%x, write size 0x%x", i, c.node,
      type_text(c.type), static_cast<unsigned>(c.type), static_cast<unsigned>(c.device_size),
      static_cast<unsigned>(c.device_erase_size), static_cast<unsigned>(c.write_size));
  // The tests below apply NOR and NAND rules, which say nothing about other types.
  if (!supported) return;
  check_erase_size(r, i);
  check_range(r, i);
  if (c.type == MTD_NANDFLASH) check_bad_blocks(r, messages, i);
}

// Tests that need both copies at once; called only when two are configured. Findings about the
// pair carry -1 in place of a copy number.
void check_pair(report& r) {
  const copy_facts& a = r.copy[0];
  const copy_facts& b = r.copy[1];
  const bool one_device = bootenv::copies_on_one_device();
  // Half-open ranges overlap when each starts before the other ends. Images at 0x0 and 0x1000 of
  // 0x1000 bytes only touch: 0x1000 > 0x1000 is false, so they count as apart.
  const bool images_overlap = one_device && std::uint64_t{a.offset} + a.image_size > b.offset &&
                              std::uint64_t{b.offset} + b.image_size > a.offset;
  // Kept for verdict(), which must not promise that a write restores both copies when the images
  // overlap.
  r.images_overlap = images_overlap;
  if (images_overlap) {
    finding& f = add(
        r, "config.copies-overlap", severity::error, -1,
        "the images of copy 0 (0x%x..0x%llx) and copy 1 (0x%x..0x%llx) overlap on "
        "one device: writing either destroys the other",
        static_cast<unsigned>(a.offset), static_cast<unsigned long long>(a.offset) + a.image_size,
        static_cast<unsigned>(b.offset), static_cast<unsigned long long>(b.offset) + b.image_size);
    hint(f, "check both OFFSETs: each copy in erase blocks of its own");
  } else if (bootenv::copies_share_erase_block()) {
    // The milder case: the images are apart, but the blocks reserved for them are not, so erasing
    // for one copy can reach the other.
    finding& f = add(r, "config.copies-share-erase-block", severity::warning, -1,
                     "the copies' reserved blocks overlap on one device: a power cut during a "
                     "write can lose both, and every write warns so");
    hint(f, "move copy 1 to the erase block after copy 0's last one");
  } else {
    add(r, "config.copies-apart", severity::ok, -1,
        one_device ? "the copies lie on one device, in erase blocks of their own"
                   : "the copies lie on two devices");
  }
  if (a.image_size != b.image_size) {
    finding& f = add(r, "config.copy-sizes-differ", severity::error, -1,
                     "copy 0 is 0x%x bytes, copy 1 0x%x: every fw_setenv refuses to write "
                     "(\"Error: environment copies differ in size, not writing\")",
                     static_cast<unsigned>(a.image_size), static_cast<unsigned>(b.image_size));
    hint(f, "give both lines the ENV-SIZE the boot loader uses");
  }
  if (a.device_known && b.device_known && a.type != b.type) {
    finding& f = add(r, "config.flash-types-differ", severity::error, -1,
                     "copy 0 is on %s, copy 1 on %s: every load fails (\"Incompatible flash "
                     "types!\")",
                     type_text(a.type), type_text(b.type));
    hint(f, "put both copies on the same kind of flash");
  }
}

void check_area_size(report& r) {
  for (int i = 0; i < r.copies; ++i) {
    // The header depends on how many copies are configured, so adding a second copy makes the
    // variable area of the first one flag byte smaller.
    const std::uint32_t area = r.copy[i].image_size - header_size(r.copies == 2);
    if (area < default_environment_size) {
      finding& f =
          add(r, "config.area-too-small", severity::warning, i,
              "copy %d: the variable area (%u bytes) cannot hold the default "
              "environment (%u bytes): with no valid copy every command fails",
              i, static_cast<unsigned>(area), static_cast<unsigned>(default_environment_size));
      hint(f, "make ENV-SIZE at least 0x%x",
           static_cast<unsigned>(default_environment_size + header_size(r.copies == 2)));
    }
  }
}

// --- the bytes of each copy ------------------------------------------------------------

const char* flag_meaning(bootenv::flag_scheme_kind scheme, int flag, bool& known) {
  // `known` is false only for a byte the active/obsolete scheme gives no meaning. Under the
  // counter scheme every value is a valid count, 0 and 0xFF included.
  known = true;
  if (scheme == bootenv::flag_scheme_kind::counter) return "write counter";
  if (flag == bootenv::active_flag) return "active";
  if (flag == bootenv::obsolete_flag) return "obsolete";
  if (flag == 0xFF) return "erased, never marked";
  known = false;
  return "not a flag this scheme writes";
}

// Called only for a copy whose CRC is right, so a list without its end was stored that way and was
// not damaged on flash.
void check_list(report& r, int i, std::uint8_t* image) {
  copy_facts& c = r.copy[i];
  const std::uint32_t header = header_size(r.copies == 2);
  const std::span<char> area(reinterpret_cast<char*>(image + header), c.image_size - header);
  std::uint32_t entries = 0;
  // The visitor only counts; it returns false for every entry so that the walk goes on to the end
  // of the list.
  const bootenv::walk_result walked = bootenv::walk_list(area, 0, [&](const char*, std::size_t) {
    ++entries;
    return false;
  });
  c.listed = true;
  c.entries = entries;
  c.terminated = walked.end != bootenv::walk_end::not_terminated;
  if (!c.terminated) {
    finding& f = add(r, "copy.not-terminated", severity::error, i,
                     "copy %d: the list runs to the end of the area without its closing NUL (%u "
                     "entries before): fw_printenv and fw_setenv fail on it",
                     i, static_cast<unsigned>(entries));
    hint(f, "rewrite the copy from a good image (fw_envimage create)");
    return;
  }
  // The one added is the closing NUL itself: a list that ends at position 20 of a 100-byte area
  // uses 21 bytes and leaves 79.
  c.bytes_used = static_cast<std::uint32_t>(walked.position) + 1;
  c.bytes_free = static_cast<std::uint32_t>(area.size()) - c.bytes_used;
  add(r, "copy.list", severity::ok, i, "copy %d: %u variables, %u bytes used, %u bytes free of %u",
      i, static_cast<unsigned>(entries), static_cast<unsigned>(c.bytes_used),
      static_cast<unsigned>(c.bytes_free), static_cast<unsigned>(area.size()));
}

// The copy's bytes from its offset through its reserved range (at most probe_limit), read
// with the module's block reader (bad NAND blocks skipped): the image as the load read it,
// then the rest. Null when there is no more to read than the image, or it cannot be read.
bool read_range(report& r, message_capture& messages, int i, const std::uint8_t* image,
                rlp_tool::heap_array<std::uint8_t>& range) {
  const copy_facts& c = r.copy[i];
  const env_device& entry = device_table[i];
  std::uint64_t top = bootenv::range_top(entry);
  if (c.device_known && top > c.device_size) top = c.device_size;
  std::uint64_t length = top > c.offset ? top - c.offset : 0;
  if (c.type == MTD_NANDFLASH) {
    // Bad blocks are skipped while reading, so each shortens what the range can deliver. Three
    // blocks of 0x20000 with one bad hold 0x40000 bytes; asking for more would run past the range.
    const std::uint64_t lost = std::uint64_t{c.bad_count} * entry.erase_size;
    length = length > lost ? length - lost : 0;
  }
  if (length > probe_limit) length = probe_limit;
  // Checked after all the cuts above: bytes no longer than the image would show the caller nothing
  // new.
  if (length <= c.image_size) return false;
  const auto count = static_cast<std::uint32_t>(length);
  if (!range.resize(count)) return false;
  const rlp::unique_fd fd(bootenv::open_copy(i, O_RDONLY));
  if (!fd || bootenv::read_blocks(i, fd.get(), range.data(), count, c.offset, c.type) !=
                 static_cast<int>(count)) {
    add(r, "copy.range-unread", severity::warning, i,
        "copy %d: the reserved range past the image could not be read: %s", i, messages.take());
    return false;
  }
  // The load's bytes replace the start of this second read, so the search works on the same image
  // whose CRC was judged wrong.
  std::memcpy(range.data(), image, c.image_size);  // as the load saw it
  return true;
}

// Looks for an environment of another size or layout within the bytes: the CRC word at 0
// against the CRC of the area from the header to each size tried, grown one size to the
// next, so each layout costs one CRC pass over the bytes.
bool find_other_size(copy_facts& c, const std::uint8_t* bytes, std::uint32_t length,
                     std::uint32_t other_copy_size, bool redundant) {
  // Both layouts keep the CRC word at the start of the copy, so one stored value serves for every
  // size tried.
  const std::uint32_t stored = stored_crc_of(bytes);
  // The configured layout goes first, so when both would match, the answer is the one that needs
  // the smaller change to the configuration.
  for (const bool with_flag : {redundant, !redundant}) {
    const std::uint32_t header = header_size(with_flag);
    std::uint32_t crc = 0;
    std::uint32_t done = header;
    // The sizes in increasing order: the multiples of probe_step and the other copy's.
    std::uint32_t size = probe_step;
    for (;;) {
      std::uint32_t next = size;
      // Slips the other copy's size in between two steps. With a step of 0x1000 and another copy
      // of 0x1800 the sizes tried are 0x1000, 0x1800 and 0x2000.
      if (other_copy_size > done && other_copy_size < next) next = other_copy_size;
      if (next > length) break;
      // A size that does not reach past the header has no area to check, and the unsigned
      // difference below would wrap.
      if (next > header) {
        // zlib carries on from the CRC passed in, so only the bytes added since the last size are
        // read; `crc` is always that of the bytes from the header up to `done`.
        crc = static_cast<std::uint32_t>(crc32(crc, bytes + done, next - done));
        done = next;
        // The configured size in the configured layout is what the load already rejected, so it is
        // no news here.
        const bool configured = next == c.image_size && with_flag == redundant;
        if (!configured && crc == stored) {
          c.other_size = next;
          c.other_has_flag = with_flag;
          return true;
        }
      }
      // The step moves on only when its own size was tried; after the other copy's size the same
      // step is still due.
      if (next == size) size += probe_step;
    }
  }
  return false;
}

// Explains a copy whose CRC is wrong, in order of certainty: erased flash, an environment of
// another size or layout, unknown bytes. The answer stays in c.content, from which
// verdict_defaults judges what the next write would destroy.
void check_content(report& r, message_capture& messages, int i, const std::uint8_t* image) {
  copy_facts& c = r.copy[i];
  bool erased = true;
  // Stops at the first byte that is not 0xFF, so only flash that really is erased costs a full
  // pass.
  for (std::uint32_t b = 0; b < c.image_size && erased; ++b) erased = image[b] == 0xFF;
  if (erased) {
    c.content = content_kind::erased;
    add(r, "copy.erased", severity::ok, i,
        "copy %d: all 0x%x bytes are 0xFF: erased, never written", i,
        static_cast<unsigned>(c.image_size));
    return;
  }
  // Only two copies have a size to borrow; 0 never exceeds the header, so the search ignores it.
  const std::uint32_t other = r.copies == 2 ? r.copy[1 - i].image_size : 0;
  rlp_tool::heap_array<std::uint8_t> range;
  // The configured size may be too small for what is stored, hence the look past the image. When
  // nothing longer can be read, the image alone is searched.
  const bool longer = read_range(r, messages, i, image, range);
  const std::uint8_t* bytes = longer ? range.data() : image;
  const auto length = longer ? static_cast<std::uint32_t>(range.size()) : c.image_size;
  if (find_other_size(c, bytes, length, other, r.copies == 2)) {
    c.content = content_kind::other_size;
    const bool layout_differs = c.other_has_flag != (r.copies == 2);
    finding& f =
        layout_differs
            ? add(r, "copy.other-size", severity::error, i,
                  "copy %d: the bytes are an environment of 0x%x bytes laid out for %s (its CRC "
                  "matches there), but %s configured: the configuration does not fit what is "
                  "on flash",
                  i, static_cast<unsigned>(c.other_size),
                  c.other_has_flag ? "two copies, with a flag byte"
                                   : "one copy, without a flag "
                                     "byte",
                  r.copies == 2 ? "two copies are" : "one copy is")
            : add(r, "copy.other-size", severity::error, i,
                  "copy %d: the bytes are an environment of 0x%x bytes (its CRC matches there), "
                  "not of the configured 0x%x: the configuration does not fit what is on flash",
                  i, static_cast<unsigned>(c.other_size), static_cast<unsigned>(c.image_size));
    if (layout_differs) {
      hint(f, "%s, ENV-SIZE 0x%x",
           c.other_has_flag ? "configure the second copy too" : "configure this copy alone",
           static_cast<unsigned>(c.other_size));
    } else {
      hint(f, "set ENV-SIZE to 0x%x", static_cast<unsigned>(c.other_size));
    }
    return;
  }
  c.content = content_kind::unknown;
  finding& f = add(r, "copy.unknown-content", severity::warning, i,
                   "copy %d: the bytes are neither erased nor an environment of any size tried "
                   "(0x%x to 0x%x): a torn write, or OFFSET points at other data",
                   i, static_cast<unsigned>(probe_step), static_cast<unsigned>(length));
  hint(f, "check OFFSET; save the bytes before any fw_setenv");
}

// Takes the bytes and the verdict on the CRC from the load, so the report describes what the
// commands see and not a second read. A valid copy has its list walked, an invalid one has its
// content identified.
void check_copy(report& r, message_capture& messages, int i, const bootenv::loaded_copy& kept) {
  copy_facts& c = r.copy[i];
  c.read = true;
  c.valid = kept.valid;
  c.stored_crc = stored_crc_of(kept.image.data());
  const bool redundant = r.copies == 2;
  // The flag byte follows the four bytes of the CRC word; with one copy the variables start there,
  // so it is not read.
  if (redundant) c.flag = kept.image[4];
  const std::uint32_t header = header_size(redundant);
  if (kept.valid) {
    c.content = content_kind::environment;
    add(r, "copy.crc", severity::ok, i, "copy %d: CRC right (0x%08x over 0x%x bytes)", i,
        static_cast<unsigned>(c.stored_crc), static_cast<unsigned>(c.image_size - header));
  } else {
    add(r, "copy.crc-wrong", severity::warning, i,
        "copy %d: CRC wrong (stored 0x%08x, the area's 0x%08x over 0x%x bytes)", i,
        static_cast<unsigned>(c.stored_crc),
        static_cast<unsigned>(crc_of(kept.image.data() + header, c.image_size - header)),
        static_cast<unsigned>(c.image_size - header));
  }
  if (redundant) {
    bool known = true;
    const char* meaning = flag_meaning(bootenv::env_state.flag_scheme, c.flag, known);
    const bool counts = bootenv::env_state.flag_scheme == bootenv::flag_scheme_kind::counter;
    // An odd flag is a warning only on a valid copy; where the CRC is wrong, the byte may be no
    // flag at all.
    add(r, "copy.flag", known || !kept.valid ? severity::ok : severity::warning, i,
        "copy %d: flag byte %d (0x%02x): %s%s", i, c.flag, static_cast<unsigned>(c.flag), meaning,
        counts ? " (NAND)" : " (NOR)");
  }
  if (kept.valid) {
    check_list(r, i, kept.image.data());
  } else {
    check_content(r, messages, i, kept.image.data());
  }
}

// --- the verdict -----------------------------------------------------------------------

// The words of --json for the load's reasons, rules and schemes, by their values.
constexpr const char* reason_words[] = {
    nullptr,         "single-valid", "single-defaults", "only-copy0-valid", "only-copy1-valid",
    "neither-valid", "by-flags"};
// The table is indexed by the enum's value. This catches a missing entry but not a wrong order, so
// a new reason needs its word at the same position.
static_assert(std::size(reason_words) ==
              static_cast<std::size_t>(bootenv::load_reason::by_flags) + 1);

// The short word goes into the report's rule field; the sentence explains the choice in the
// load.current finding.
struct rule_text {
  const char* word;
  const char* why;
};
constexpr rule_text rule_texts[] = {
    {nullptr, ""},
    {"active-obsolete", "copy 0 is active (1), copy 1 obsolete (0)"},
    {"obsolete-active", "copy 1 is active (1), copy 0 obsolete (0)"},
    {"equal", "equal flag bytes: copy 0"},
    {"copy0-erased", "copy 0's flag byte is 0xFF: copy 0"},
    {"copy1-erased", "copy 1's flag byte is 0xFF: copy 1"},
    {"other-pair", "flag bytes the scheme does not write: copy 0"},
    {"counter-wrap-to-1", "counter 0 follows 255: copy 1 is newer"},
    {"counter-wrap-to-0", "counter 0 follows 255: copy 0 is newer"},
    {"counter-1-newer", "copy 1's counter is higher"},
    {"counter-0-not-older", "copy 0's counter is higher or equal"},
};
static_assert(std::size(rule_texts) ==
              static_cast<std::size_t>(bootenv::flag_rule::counter_0_not_older) + 1);

constexpr const char* scheme_words[] = {"none", "active-obsolete", "counter"};
static_assert(std::size(scheme_words) ==
              static_cast<std::size_t>(bootenv::flag_scheme_kind::counter) + 1);

const char* reason_word(bootenv::load_reason reason) {
  return reason_words[static_cast<std::size_t>(reason)];
}
const rule_text& rule_of(bootenv::flag_rule rule) {
  return rule_texts[static_cast<std::size_t>(rule)];
}
const char* scheme_word(bootenv::flag_scheme_kind scheme) {
  return scheme_words[static_cast<std::size_t>(scheme)];
}

// The flag byte the copy that is not current carries when it is the generation before.
bool previous_generation(bootenv::flag_scheme_kind scheme, int current, int other) {
  // The mask makes the counter wrap: after 255 comes 0, and (0 - 255) & 0xFF is 1. Equal counters
  // give 0, and a gap of two gives 2; neither is the generation before.
  if (scheme == bootenv::flag_scheme_kind::counter) return ((current - other) & 0xFF) == 1;
  return current == bootenv::active_flag && other == bootenv::obsolete_flag;
}

// The result is either a literal or `out`, so it must not be used after the caller's buffer is
// gone.
const char* content_text(const copy_facts& c, char (&out)[64]) {
  switch (c.content) {
    case content_kind::erased:
      return "erased flash";
    case content_kind::other_size:
      (void)std::snprintf(out, sizeof out, "an environment of 0x%x bytes",
                          static_cast<unsigned>(c.other_size));
      return out;
    default:
      return "bytes that are not an environment";
  }
}

// For a load where no copy was valid: says which copy the next fw_setenv overwrites and how much
// that could cost, judged by what check_content found there.
void verdict_defaults(report& r) {
  r.redundancy = r.copies == 2 ? redundancy_state::defaults : redundancy_state::single_copy;
  // The defaults stand in copy 0's place, and a write goes to the copy that is not current, which
  // is copy 1 when there are two.
  const int target = r.copies == 2 ? 1 : 0;
  const copy_facts& c = r.copy[target];
  // Over erased flash nothing is lost. Anything else may be data that a wrong OFFSET or ENV-SIZE
  // points at, and the write would destroy it.
  severity level = c.content == content_kind::erased ? severity::warning : severity::error;
  // Under active_obsolete the write then programs copy 0's flag byte to 0.
  const bool marks =
      r.copies == 2 && bootenv::env_state.flag_scheme == bootenv::flag_scheme_kind::active_obsolete;
  // The write touches copy 0 as well in this scheme, so an erased copy 1 alone does not keep it a
  // warning.
  if (marks && r.copy[0].content != content_kind::erased) level = severity::error;
  char what[64];
  finding& f =
      add(r, "defaults.next-write", level, target,
          "no copy passes its CRC: the commands see the default environment, and the "
          "next fw_setenv writes the defaults with its change over copy %d, which holds "
          "%s%s",
          target, content_text(c, what), marks ? ", and sets copy 0's flag byte to 0" : "");
  if (level == severity::warning) {
    hint(f, "set the variables the board needs: the defaults are what will be written");
  } else if (c.content == content_kind::other_size) {
    hint(f, "correct the configuration before any fw_setenv");
  } else {
    hint(f, "check OFFSET and save the bytes before any fw_setenv");
  }
}

// Runs last, since it draws on the flags and content from check_copy and on images_overlap from
// check_pair. It first says which copy the next load uses and why, then what protection the pair
// still gives.
void verdict(report& r, const bootenv::load_record& record) {
  r.loaded = true;
  r.current_copy = bootenv::current_copy;
  r.reason = reason_word(record.reason);
  r.rule = rule_of(record.rule).word;
  r.scheme = scheme_word(bootenv::env_state.flag_scheme);
  const int current = r.current_copy;
  // Has a meaning only with two copies; the single-copy and default cases return before it is
  // used.
  const int other = 1 - current;
  switch (record.reason) {
    case bootenv::load_reason::single_valid:
      add(r, "load.current", severity::ok, 0, "the next load uses copy 0, the only copy");
      break;
    case bootenv::load_reason::single_defaults:
    case bootenv::load_reason::neither_valid:
      add(r, "load.current", severity::ok, 0,
          "the next load uses the default environment (in copy 0's place): no copy passes its "
          "CRC");
      break;
    case bootenv::load_reason::only_copy0_valid:
    case bootenv::load_reason::only_copy1_valid:
      add(r, "load.current", severity::ok, current,
          "the next load uses copy %d, the only one whose CRC is right", current);
      break;
    case bootenv::load_reason::by_flags:
      add(r, "load.current", severity::ok, current,
          "the next load uses copy %d: both CRCs right, flag bytes %d and %d: %s", current,
          r.copy[0].flag, r.copy[1].flag, rule_of(record.rule).why);
      break;
    case bootenv::load_reason::not_loaded:
      break;
  }

  // With no valid copy there is no redundancy to judge, only the danger of the next write.
  if (record.reason == bootenv::load_reason::single_defaults ||
      record.reason == bootenv::load_reason::neither_valid) {
    verdict_defaults(r);
    return;
  }
  if (r.copies == 1) {
    r.redundancy = redundancy_state::single_copy;
    finding& f = add(r, "redundancy.single-copy", severity::ok, -1,
                     "one copy: a power cut during a write can lose the environment");
    hint(f, "boards that must survive one configure a second copy in erase blocks of its own");
    return;
  }
  const bootenv::flag_scheme_kind scheme = bootenv::env_state.flag_scheme;
  const bool marks = scheme == bootenv::flag_scheme_kind::active_obsolete;
  // Two right CRCs are not enough: the flags must also show the other copy as the write just
  // before. Counters 7 and 6 are intact, 7 and 4 are degraded.
  if (record.reason == bootenv::load_reason::by_flags &&
      previous_generation(scheme, r.copy[current].flag, r.copy[other].flag)) {
    r.redundancy = redundancy_state::intact;
    add(r, "redundancy.intact", severity::ok, other,
        "both copies valid, copy %d the generation before copy %d (flag byte %d)", other, current,
        r.copy[other].flag);
    return;
  }
  r.redundancy = redundancy_state::degraded;
  // Comes before the advice to write once more, because with overlapping images that write would
  // damage the current copy.
  if (r.images_overlap) {
    finding& f = add(r, "redundancy.degraded", severity::warning, other,
                     "%s: the next fw_setenv writes copy %d, whose image overlaps copy %d's, so "
                     "no write leaves both copies valid",
                     record.reason == bootenv::load_reason::by_flags
                         ? "both copies valid, but their images overlap"
                         : "one copy's CRC is wrong",
                     other, current);
    hint(f, "correct the OFFSETs first (config.copies-overlap)");
    return;
  }
  // Two ways to get here, one hint: either both CRCs are right and only the flags are out of
  // order, or one copy is bad. In both, the next write goes to the copy that is not current and
  // puts the pair in order.
  finding& f =
      record.reason == bootenv::load_reason::by_flags
          ? add(r, "redundancy.degraded", severity::warning, other,
                "both copies valid, but flag bytes %d and %d do not mark copy %d as the "
                "generation before: the next fw_setenv writes copy %d%s, and the two are in "
                "order again",
                r.copy[0].flag, r.copy[1].flag, other, other,
                marks ? " and marks the current one obsolete" : "")
          : add(r, "redundancy.degraded", severity::warning, other,
                "copy %d's CRC is wrong: one more fault loses the environment; the next "
                "fw_setenv writes the environment over copy %d%s, which restores both copies",
                other, other, marks ? " and marks the current one obsolete" : "");
  hint(f, "run one fw_setenv (e.g. of a variable to its own value) to restore both copies");
}

}  // namespace

// Runs the module's steps in the order a command would: configuration and nodes, lock, load. Then
// it examines devices, pair and bytes, and the verdict comes last. Each stage uses facts the
// earlier ones put into the report, so the order has to stay. A stage that fails adds its finding,
// and only the checks that depend on it are left out.
void run_check(report& r) {
  message_capture messages;
  bootenv::device_check_step step = bootenv::device_check_step::configuration;
  const bool checked = bootenv::check_devices(step) == 0;
  if (!checked) {
    const bool config = step == bootenv::device_check_step::configuration;
    finding& f = add(r, config ? "config.unreadable" : "device.missing", severity::error, -1,
                     "%s: every command fails", messages.take());
    hint(f, config ? "write /etc/fw_env.config: one line per copy, DEVICE OFFSET ENV-SIZE "
                     "ERASE-SIZE [BLOCKS], numbers in hexadecimal"
                   : "check the node in /etc/fw_env.config against /proc/mtd");
    // With an unreadable configuration there are no lines to list. A missing node does not stop
    // here: the lines were read, and the report still shows them.
    if (config) return;
  }
  r.config_read = true;
  // The module's value is one less than the number of copies, so 0 means one copy and 1 means two.
  r.copies = bootenv::redundant + 1;
  for (int i = 0; i < r.copies; ++i) {
    const env_device& entry = device_table[i];
    copy_facts& c = r.copy[i];
    c.configured = true;
    c.node = entry.path;
    c.offset = entry.offset;
    c.image_size = entry.image_size;
    c.erase_size = entry.erase_size;
    c.block_count = entry.block_count;
    add(r, "config.line", severity::ok, i,
        "copy %d: %s offset 0x%x, image 0x%x, erase 0x%x, "
        "blocks 0x%x",
        i, entry.path, static_cast<unsigned>(entry.offset), static_cast<unsigned>(entry.image_size),
        static_cast<unsigned>(entry.erase_size), static_cast<unsigned>(entry.block_count));
  }
  // The lines are listed by now; lock and load need nodes that passed the check.
  if (!checked) return;

  // The readers' lock, as fw_printenv takes it, held to the end of the check.
  rlp::unique_fd lock;
  // Shared, so readers can run beside the check. The descriptor lives until this function returns,
  // which keeps the copies from changing between the load and the reads that follow.
  if (bootenv::lock_environment(lock, bootenv::lock_mode::shared) != 0) {
    finding& f = add(r, "lock.unavailable", severity::error, -1, "%s", messages.take());
    hint(f, "another process holds the environment, or the first node cannot be opened");
    return;
  }
  bootenv::load_record record;
  const int loaded = bootenv::load_checked_environment(record);
  const char* load_messages = messages.take();
  // Copied because the text behind load_messages is overwritten by the next take(), and the device
  // checks below call it before this is reported.
  char load_failure[256] = {};
  if (loaded == 0) {
    // The check works from the copies kept in `record`, so the environment the load set up is
    // released at once.
    std::free(bootenv::env_state.image);
    bootenv::clear_environment();
  } else {
    (void)std::snprintf(load_failure, sizeof load_failure, "%s", load_messages);
  }

  // The loop runs even after a failed load, because the devices are often what explains the
  // failure. The facts are filled in before check_device, which relies on them.
  for (int i = 0; i < r.copies; ++i) {
    copy_facts& c = r.copy[i];
    const mtd_info_user& info = bootenv::device_info[i];
    // An entry without device information has the type MTD_ABSENT; its sizes must not be used, and
    // the checks ask device_known first.
    c.device_known = info.type != MTD_ABSENT;
    c.type = info.type;
    c.device_size = info.size;
    c.device_erase_size = info.erasesize;
    c.write_size = info.writesize;
    c.device_flags = info.flags;
    check_device(r, messages, i);
    check_writable(r, messages, i);
  }
  if (r.copies == 2) check_pair(r);
  check_area_size(r);
  if (loaded != 0) {
    finding& f = add(r, "load.failed", severity::error, -1,
                     "the load fails: %s: every command "
                     "fails",
                     load_failure);
    hint(f, "see the findings above");
  }
  for (int i = 0; i < r.copies; ++i) {
    // A load that stopped early may have kept no image for a copy, and then there are no bytes to
    // examine.
    if (record.copies[i].image.data() != nullptr) check_copy(r, messages, i, record.copies[i]);
  }
  // Without a successful load no copy was chosen, so there is nothing to say about the next load
  // or write.
  if (loaded == 0) verdict(r, record);
}

}  // namespace envcheck
