// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Erase-block reads and writes on an MTD partition, skipping bad NAND blocks.
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env_state.h"
#include "heap_array.h"

namespace bootenv {

namespace {

// The routines rely on masking with the two's complement of the erase-block size;
// an entry that did not come through the configuration check may not allow that.
bool erase_size_usable(const env_device& entry) {
  const std::uint32_t size = entry.erase_size;
  if (size != 0 && (size & (size - 1)) == 0) return true;
  (void)std::fprintf(stderr, "Invalid erase block size 0x%x on %s\n", static_cast<unsigned>(size),
                     entry.path);
  return false;
}

constexpr std::uint64_t max_transfer = 0x7FFFFFFF;

// Seeks take the low 32 bits of a device position.
off_t device_position(std::uint64_t position) {
  return static_cast<off_t>(static_cast<std::uint32_t>(position));
}

bool transferred_all(ssize_t done, std::uint32_t wanted) {
  return done >= 0 && static_cast<std::size_t>(done) == wanted;
}

}  // namespace

int is_bad_block(int fd, std::uint8_t flash_type, std::uint64_t* block_start) {
  if (flash_type != MTD_NANDFLASH) return 0;
  loff_t position = static_cast<loff_t>(*block_start);
  const int result = ioctl(fd, MEMGETBADBLOCK, &position);
  if (result < 0) std::perror("Cannot read bad block mark");
  return result;
}

int read_blocks(int dev, int fd, void* buf, std::uint32_t count, std::uint32_t offset,
                std::uint8_t flash_type) {
  const env_device& entry = device_table[dev];
  if (!erase_size_usable(entry)) return -1;
  const std::uint32_t erase_size = entry.erase_size;
  auto* const destination = static_cast<std::uint8_t*>(buf);

  std::uint32_t bytes_read = 0;
  std::uint32_t read_length = count;
  std::uint64_t block_start = align_down(offset, erase_size);
  std::uint32_t offset_in_block = offset - static_cast<std::uint32_t>(block_start);

  std::uint32_t block_length = 0;
  std::uint64_t upper_limit = std::uint64_t{offset} + count;
  if (flash_type == MTD_NANDFLASH) {
    block_length = erase_size;
    upper_limit = range_top(entry);
    // The first read stops at the end of the first block.
    if (erase_size - offset_in_block < read_length) read_length = erase_size - offset_in_block;
  }

  while (bytes_read < count) {
    const int bad = is_bad_block(fd, flash_type, &block_start);
    if (bad < 0) return -1;
    if (block_start + offset_in_block + read_length > upper_limit) {
      (void)std::fputs("Too few good blocks within range\n", stderr);
      return -1;
    }
    if (bad > 0) {
      // The data meant for a bad block lies at the same place in the next good one.
      block_start += block_length;
      continue;
    }
    if (lseek(fd, device_position(block_start + offset_in_block), SEEK_SET) == -1) {
      (void)std::fprintf(stderr, "Seek error on %s: %s\n", entry.path, std::strerror(errno));
      return -1;
    }
    if (!transferred_all(read(fd, destination + bytes_read, read_length), read_length)) {
      (void)std::fprintf(stderr, "Read error on %s: %s\n", entry.path, std::strerror(errno));
      return -1;
    }
    bytes_read += read_length;
    read_length = count - bytes_read < block_length ? count - bytes_read : block_length;
    offset_in_block = 0;
    block_start += block_length;
  }
  return static_cast<int>(bytes_read);
}

int write_blocks(int dev, int fd, const void* buf, std::uint32_t count, std::uint32_t offset,
                 std::uint8_t flash_type) {
  const env_device& entry = device_table[dev];
  if (!erase_size_usable(entry)) return -1;
  const std::uint32_t erase_size = entry.erase_size;
  const bool nand = flash_type == MTD_NANDFLASH;

  const std::uint64_t top = range_top(entry);
  const std::uint32_t erase_offset = align_down(offset, erase_size);
  const std::uint32_t offset_in_block = offset - erase_offset;
  // Whole erase blocks that the new data touches.
  const std::uint64_t touched = std::uint64_t{offset_in_block} + count;
  const std::uint64_t rounded_up_total =
      (touched + erase_size - 1) & ~std::uint64_t{erase_size - 1};

  // Device positions lie below 2^31, and the result is a count in an int.
  if (rounded_up_total > max_transfer) {
    (void)std::fputs("End of range reached, aborting\n", stderr);
    return -1;
  }
  const auto total = static_cast<std::uint32_t>(rounded_up_total);

  const auto* program = static_cast<const std::uint8_t*>(buf);
  // The read-back copy of the blocks a write touches; freed however the write ends.
  rlp::heap_array<std::uint8_t> scratch;
  if (total > count) {
    // Keep the bytes around the new data: read back the blocks it touches.
    if (!scratch.allocate(total)) {
      (void)std::fprintf(stderr, "Cannot malloc %u bytes: %s\n", static_cast<unsigned>(total),
                         std::strerror(errno));
      return -1;
    }
    if (read_blocks(dev, fd, scratch.data(), total, erase_offset, flash_type) !=
        static_cast<int>(total)) {
      return -1;
    }
    if (count != 0) std::memcpy(scratch.data() + offset_in_block, buf, count);
    program = scratch.data();
  }

  // NAND goes one good block per pass. NOR erases and programs, in one pass, the
  // blocks the data touches and no more; data reaching past the range is refused
  // below before anything is erased.
  const std::uint32_t erase_length = nand ? erase_size : total;
  erase_info_user request = {};
  request.length = erase_length;
  std::uint64_t block_start = erase_offset;
  std::uint32_t bytes_written = 0;

  while (bytes_written < total) {
    const int bad = is_bad_block(fd, flash_type, &block_start);
    if (bad < 0) return bad;
    if (block_start + erase_length > top) {
      (void)std::fputs("End of range reached, aborting\n", stderr);
      return -1;
    }
    if (bad > 0) {
      block_start += erase_size;
      continue;
    }
    request.start = static_cast<std::uint32_t>(block_start);
    // Not every chip supports locking; a failure here is harmless.
    (void)ioctl(fd, MEMUNLOCK, &request);
    if (ioctl(fd, MEMERASE, &request) != 0) {
      (void)std::fprintf(stderr, "MTD erase error on %s: %s\n", entry.path, std::strerror(errno));
      return -1;
    }
    if (lseek(fd, device_position(block_start), SEEK_SET) == -1) {
      (void)std::fprintf(stderr, "Seek error on %s: %s\n", entry.path, std::strerror(errno));
      return -1;
    }
    if (!transferred_all(write(fd, program + bytes_written, erase_length), erase_length)) {
      (void)std::fprintf(stderr, "Write error on %s: %s\n", entry.path, std::strerror(errno));
      return -1;
    }
    (void)ioctl(fd, MEMLOCK, &request);
    bytes_written += erase_length;
    block_start += erase_size;
  }
  return static_cast<int>(bytes_written);
}

}  // namespace bootenv
