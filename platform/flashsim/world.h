// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The simulator's state: described devices, path maps, faults, the power cut and
// the descriptors that callers hold on simulated devices. Everything here is
// reached under world_lock(); the entry points in intercept.cpp take it.
#ifndef FLASHSIM_WORLD_H
#define FLASHSIM_WORLD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "flashsim.h"

namespace flashsim {

constexpr unsigned kMaxDevices = 8;
constexpr unsigned kMaxMaps = 16;
constexpr unsigned kMaxFaults = 32;
constexpr unsigned kMaxBadBlocks = 64;
constexpr unsigned kMaxOpenFds = 64;
constexpr size_t kPathMax = 4096;

struct Device {
  char node[256];
  char file[kPathMax];
  uint32_t type;
  uint64_t size;
  uint32_t erase_size;
  uint32_t page_size;
  uint32_t bad[kMaxBadBlocks];
  unsigned bad_count;
  int mode;                  // permission bits of the node; -1: the backing file's
  bool read_only;            // a partition the kernel keeps read-only (no MTD_WRITEABLE)
  int backing_fd;            // the backing file, read and written with pread/pwrite
  uint64_t* block_erases;    // one counter per erase block
  uint8_t* page_programmed;  // NAND: one bit per page, set by a program, cleared by erase
  flashsim_counters counters;
};

struct Map {
  char path[kPathMax];  // ends in '/' for a prefix
  char host[kPathMax];
};

struct Fault {
  flashsim_op op;
  uint64_t at_call;  // fires when the op's call count reaches this value
  int errno_value;
  long short_count;
  bool used;
};

struct OpenFd {
  int fd;       // -1: free slot
  int device;   // index into devices, -1 once the world was replaced under it
  int accmode;  // O_RDONLY, O_WRONLY or O_RDWR
  uint64_t pos;
  int lock_fd;  // real descriptor of the backing file that flock() works on, -1 until used
};

struct World {
  Device devices[kMaxDevices];
  unsigned device_count;
  Map maps[kMaxMaps];
  unsigned map_count;
  Fault faults[kMaxFaults];
  unsigned fault_count;
  uint64_t op_calls[FLASHSIM_OP_COUNT];  // all devices, since the load; drives faults
  bool cut_armed;
  uint64_t cut_after;  // steps done fully before the cut step
  long cut_partial;
  uint64_t steps;
  char counters_file[kPathMax];
  unsigned sleep_interrupt_in;    // virtual sleeps until the one a signal ends; 0: none
  uint64_t sleep_interrupt_left;  // what that sleep leaves unslept
  bool loaded;  // a description was loaded: undescribed /dev/mtd* nodes are hidden
};

// The virtual clock ("clock virtual"): CLOCK_MONOTONIC runs ahead of the real one by
// what nanosleep was asked to sleep since the load, and nanosleep returns at once.
// Read without the lock: clock calls come from anywhere, at any time.
bool clock_is_virtual();
uint64_t virtual_sleep(uint64_t ns);  // adds ns; returns the total slept
uint64_t virtual_slept();
// Whether this virtual sleep is the one flashsim_interrupt_sleep armed; then `left` is
// what it leaves unslept.
bool take_sleep_interrupt(uint64_t& left);

void world_lock();
void world_unlock();

// The world, with FLASHSIM_CONFIG loaded on first use. Call with the lock held.
World& world();

// Replace the world by the description text; -1 (and an empty world) on an error,
// after a message on stderr naming the line. `origin` names the text in messages.
int load_description(const char* text, const char* origin);
void reset_world();

int find_device(const char* path);
// Host path for a mapped path, or null when the path is not mapped.
const char* map_path(const char* path, char* buf, size_t len);
// True for a /dev/mtd* node that the loaded description does not describe.
bool hidden_node(const char* path);

OpenFd* find_fd(int fd);
OpenFd* new_fd(int fd, int device, int accmode);

// Counts a call of op on dev and reports an injected fault for it.
bool take_fault(Device& dev, flashsim_op op, int* errno_value, long* short_count);
// The same for a call that need not reach a device (flock on any descriptor).
bool take_any_fault(flashsim_op op, int* errno_value, long* short_count);

// One call through an entry point, for flashsim_get_calls; safe without the lock.
void count_call(uint64_t flashsim_calls::*entry);
void clear_calls();

void write_counters_file();

}  // namespace flashsim

#endif
