// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Flash semantics of a simulated MTD device. Every change goes straight to the
// backing file, so a process that ends (or is cut off) leaves the flash as it was.
#include "device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>  // first: the MTD header uses its macros

#include <mtd/mtd-user.h>
#include <string.h>
#include <unistd.h>

namespace flashsim {
namespace {

// Carries out reads, writes, seeks, closes and ioctls on a simulated MTD device whose content
// lives in a backing file. Each entry point asks take_fault for an injected error before it
// touches the device, and then applies the flash rules, which are stricter for NAND. A completed
// write or erase is one step in the shared world(); cut_now compares that count with the armed
// value to end the process partway through a step. Programming sets the NAND page bits that
// erasing clears. Failures return -1 with errno set.
constexpr unsigned kChunk = 4096;

bool is_nand(const Device& dev) {
  return dev.type == MTD_NANDFLASH;
}

bool block_is_bad(const Device& dev, uint64_t block) {
  for (unsigned i = 0; i < dev.bad_count; ++i) {
    if (dev.bad[i] == block) return true;
  }
  return false;
}

// Works with the last byte, pos + len - 1, so a range ending on a block boundary does not include
// the next block. Length zero returns early, as the subtraction would otherwise reach before pos.
bool range_has_bad_block(const Device& dev, uint64_t pos, uint64_t len) {
  if (len == 0) return false;
  for (uint64_t b = pos / dev.erase_size; b <= (pos + len - 1) / dev.erase_size; ++b) {
    if (block_is_bad(dev, b)) return true;
  }
  return false;
}

// One bit per page, lowest bit first: page 10 is bit 2 of byte 1.
bool page_bit(const Device& dev, uint64_t page) {
  return (dev.page_programmed[page / 8] >> (page % 8)) & 1U;
}

// Marks each page the range touches, even in part: with 2048-byte pages, 100 bytes at 2048 mark
// page 1.
void set_page_bits(Device& dev, uint64_t pos, uint64_t len, bool programmed) {
  if (len == 0) return;
  for (uint64_t p = pos / dev.page_size; p <= (pos + len - 1) / dev.page_size; ++p) {
    auto bit = static_cast<uint8_t>(1U << (p % 8));
    if (programmed) {
      dev.page_programmed[p / 8] |= bit;
    } else {
      dev.page_programmed[p / 8] &= static_cast<uint8_t>(~bit);
    }
  }
}

// A page counts as programmed once written in this process, or when it holds
// anything but 0xFF (written by an earlier process).
bool page_programmed(const Device& dev, uint64_t page) {
  if (page_bit(dev, page)) return true;
  uint8_t buf[kChunk];
  uint64_t start = page * dev.page_size;
  for (uint64_t done = 0; done < dev.page_size;) {
    size_t n = dev.page_size - done < kChunk ? static_cast<size_t>(dev.page_size - done) : kChunk;
    ssize_t r = pread64(dev.backing_fd, buf, n, static_cast<off64_t>(start + done));
    // An unreadable page counts as programmed, so the write is refused instead of going ahead on
    // unknown content.
    if (r <= 0) return true;
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] != 0xFF) return true;
    }
    done += static_cast<uint64_t>(r);
  }
  return false;
}

// Programming can only clear bits: new = old AND data.
bool program(Device& dev, uint64_t pos, const uint8_t* data, uint64_t len) {
  uint8_t old[kChunk];
  for (uint64_t done = 0; done < len;) {
    size_t n = len - done < kChunk ? static_cast<size_t>(len - done) : kChunk;
    auto at = static_cast<off64_t>(pos + done);
    if (pread64(dev.backing_fd, old, n, at) != static_cast<ssize_t>(n)) return false;
    // For example, 0xF0 programmed with 0x3C gives 0x30; a cleared bit returns to 1 only by an
    // erase.
    for (size_t i = 0; i < n; ++i) old[i] &= data[done + i];
    if (pwrite64(dev.backing_fd, old, n, at) != static_cast<ssize_t>(n)) return false;
    done += n;
  }
  // The bits are needed because a page programmed with nothing but 0xFF looks erased in the file.
  if (is_nand(dev)) set_page_bits(dev, pos, len, true);
  dev.counters.bytes_programmed += len;
  return true;
}

bool erase_bytes(Device& dev, uint64_t pos, uint64_t len) {
  uint8_t ff[kChunk];
  memset(ff, 0xFF, sizeof ff);
  for (uint64_t done = 0; done < len;) {
    size_t n = len - done < kChunk ? static_cast<size_t>(len - done) : kChunk;
    if (pwrite64(dev.backing_fd, ff, n, static_cast<off64_t>(pos + done)) !=
        static_cast<ssize_t>(n))
      return false;
    done += n;
  }
  if (is_nand(dev)) set_page_bits(dev, pos, len, false);
  return true;
}

// True when the power cut falls on the step about to be made.
bool cut_now(long* partial) {
  World& w = world();
  if (!w.cut_armed || w.steps != w.cut_after) return false;
  *partial = w.cut_partial;
  return true;
}

[[noreturn]] void die_of_power_cut() {
  // _exit runs no exit handlers and flushes no stdio buffers, so nothing tidies up after the cut;
  // what pwrite64 already stored stays in the file.
  _exit(FLASHSIM_POWER_CUT_STATUS);
}

int fail(int err) {
  errno = err;
  return -1;
}

int erase(Device& dev, const OpenFd& fd, const erase_info_user& req) {
  if (fd.accmode == O_RDONLY) return fail(EPERM);
  uint64_t start = req.start, len = req.length;
  // start is compared first, so dev.size - start cannot wrap.
  if (start >= dev.size || len > dev.size - start) return fail(EINVAL);
  if (len == 0) return 0;
  if (start % dev.erase_size != 0 || len % dev.erase_size != 0) return fail(EINVAL);
  // One bad block rejects the whole request before any byte is erased.
  if (is_nand(dev) && range_has_bad_block(dev, start, len)) return fail(EIO);
  long partial = 0;
  if (cut_now(&partial)) {
    // Erases only the first partial bytes. A negative partial becomes a huge unsigned number, so
    // the whole range is erased before the process ends.
    erase_bytes(dev, start,
                static_cast<uint64_t>(partial) < len ? static_cast<uint64_t>(partial) : len);
    die_of_power_cut();
  }
  if (!erase_bytes(dev, start, len)) return fail(EIO);
  for (uint64_t b = start / dev.erase_size; b < (start + len) / dev.erase_size; ++b) {
    ++dev.block_erases[b];
    ++dev.counters.erases;
  }
  // A request is one step however many blocks it covers, while erases counts the blocks.
  ++world().steps;
  return 0;
}

}  // namespace

ssize_t device_read(Device& dev, OpenFd& fd, void* buf, size_t count) {
  int err = 0;
  long short_count = -1;
  // A fault with err 0 does not fail the call; it can still shorten it through short_count, where
  // -1 means no limit.
  if (take_fault(dev, FLASHSIM_OP_READ, &err, &short_count) && err != 0) return fail(err);
  if (fd.accmode == O_WRONLY) return fail(EBADF);
  if (fd.pos >= dev.size) return 0;
  uint64_t n = count < dev.size - fd.pos ? count : dev.size - fd.pos;
  if (short_count >= 0 && static_cast<uint64_t>(short_count) < n)
    n = static_cast<uint64_t>(short_count);
  for (uint64_t done = 0; done < n;) {
    ssize_t r = pread64(dev.backing_fd, static_cast<uint8_t*>(buf) + done,
                        static_cast<size_t>(n - done), static_cast<off64_t>(fd.pos + done));
    if (r <= 0) return fail(EIO);
    done += static_cast<uint64_t>(r);
  }
  // The position moves only after all n bytes were read, so a failed read can be repeated from the
  // same place.
  fd.pos += n;
  dev.counters.bytes_read += n;
  return static_cast<ssize_t>(n);
}

ssize_t device_write(Device& dev, OpenFd& fd, const void* buf, size_t count) {
  int err = 0;
  long short_count = -1;
  if (take_fault(dev, FLASHSIM_OP_WRITE, &err, &short_count) && err != 0) return fail(err);
  if (fd.accmode == O_RDONLY) return fail(EBADF);
  if (fd.pos >= dev.size || count == 0) return 0;
  // The count is cut to the space left before the page checks, which therefore judge the shortened
  // length.
  uint64_t n = count < dev.size - fd.pos ? count : dev.size - fd.pos;
  if (is_nand(dev)) {
    if (fd.pos % dev.page_size != 0 || n % dev.page_size != 0) return fail(EINVAL);
    if (range_has_bad_block(dev, fd.pos, n)) return fail(EIO);
    // All pages are checked before the first is programmed, so a refused write changes nothing on
    // the flash.
    for (uint64_t p = fd.pos / dev.page_size; p < (fd.pos + n) / dev.page_size; ++p) {
      if (page_programmed(dev, p)) {
        ++dev.counters.violations;
        return fail(EIO);
      }
    }
  }
  // Applied after the alignment check, so an injected short write may end in the middle of a NAND
  // page.
  if (short_count >= 0 && static_cast<uint64_t>(short_count) < n)
    n = static_cast<uint64_t>(short_count);
  if (n == 0) return 0;
  const auto* data = static_cast<const uint8_t*>(buf);
  long partial = 0;
  if (cut_now(&partial)) {
    program(dev, fd.pos, data,
            static_cast<uint64_t>(partial) < n ? static_cast<uint64_t>(partial) : n);
    die_of_power_cut();
  }
  if (!program(dev, fd.pos, data, n)) return fail(EIO);
  ++world().steps;
  fd.pos += n;
  return static_cast<ssize_t>(n);
}

// Moves the position within 0 to dev.size: on a device of 1000 bytes, SEEK_END with -1000 gives 0
// and with 1 fails with EINVAL. A refused seek leaves the position as it was.
int64_t device_lseek(Device& dev, OpenFd& fd, int64_t offset, int whence) {
  int err = 0;
  long short_count = -1;
  if (take_fault(dev, FLASHSIM_OP_LSEEK, &err, &short_count)) return fail(err);
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(fd.pos);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(dev.size);
      break;
    default:
      return fail(EINVAL);
  }
  // The MTD character driver accepts 0..size, both ends included.
  if ((offset < 0 && -offset > base) ||
      (offset > 0 && offset > static_cast<int64_t>(dev.size) - base))
    return fail(EINVAL);
  fd.pos = static_cast<uint64_t>(base + offset);
  return base + offset;
}

int device_close(Device& dev) {
  int err = 0;
  long short_count = -1;
  if (take_fault(dev, FLASHSIM_OP_CLOSE, &err, &short_count)) return fail(err);
  return 0;
}

int device_ioctl(Device& dev, OpenFd& fd, unsigned long request, void* arg) {
  flashsim_op op{};
  // Request codes are 32 bits wide. The cast drops the sign extension a code may pick up when
  // passed as a signed int, which would keep it from matching a case.
  switch (static_cast<unsigned>(request)) {
    case MEMGETINFO:
      op = FLASHSIM_OP_MEMGETINFO;
      break;
    case MEMGETBADBLOCK:
      op = FLASHSIM_OP_MEMGETBADBLOCK;
      break;
    case MEMUNLOCK:
      op = FLASHSIM_OP_MEMUNLOCK;
      break;
    case MEMERASE:
      op = FLASHSIM_OP_MEMERASE;
      break;
    case MEMLOCK:
      op = FLASHSIM_OP_MEMLOCK;
      break;
    default:
      // Unknown requests leave before take_fault is asked.
      return fail(ENOTTY);
  }
  int err = 0;
  long short_count = -1;
  if (take_fault(dev, op, &err, &short_count)) return fail(err);
  if (arg == nullptr) return fail(EFAULT);
  switch (op) {
    case FLASHSIM_OP_MEMGETINFO: {
      mtd_info_user info{};
      info.type = static_cast<uint8_t>(dev.type);
      info.flags = is_nand(dev) ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
      if (dev.read_only) info.flags &= ~static_cast<uint32_t>(MTD_WRITEABLE);
      info.size = static_cast<uint32_t>(dev.size);
      info.erasesize = dev.erase_size;
      info.writesize = dev.page_size;
      // A 2048-byte page gives 64 spare bytes.
      info.oobsize = is_nand(dev) ? dev.page_size / 32 : 0;
      memcpy(arg, &info, sizeof info);
      return 0;
    }
    case FLASHSIM_OP_MEMGETBADBLOCK: {
      int64_t ofs = 0;
      // Copying makes no demand on the alignment of arg.
      memcpy(&ofs, arg, sizeof ofs);
      if (ofs < 0 || static_cast<uint64_t>(ofs) >= dev.size) return fail(EINVAL);
      // The offset is checked first, so one outside the device fails on NOR too, where no block is
      // ever reported bad.
      if (!is_nand(dev)) return 0;
      return block_is_bad(dev, static_cast<uint64_t>(ofs) / dev.erase_size) ? 1 : 0;
    }
    case FLASHSIM_OP_MEMUNLOCK:
    case FLASHSIM_OP_MEMLOCK:
      if (fd.accmode == O_RDONLY) return fail(EPERM);
      return is_nand(dev) ? fail(524) : 0;  // NAND drivers answer ENOTSUPP
    case FLASHSIM_OP_MEMERASE: {
      erase_info_user req{};
      memcpy(&req, arg, sizeof req);
      return erase(dev, fd, req);
    }
    default:
      return fail(ENOTTY);
  }
}

}  // namespace flashsim
