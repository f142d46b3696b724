// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The description parser, the world's lifecycle, path maps, faults and counters.
#include "world.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "real.h"

namespace flashsim {
namespace {

// Recursive: a sanitizer that reports an error from inside the simulator opens
// files itself, and those calls come back here on the same thread.
constinit pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// The one world, constant-initialized so that calls arriving before any constructor runs find it
// zeroed. Functions here use it directly; world() is the way in that also loads FLASHSIM_CONFIG.
constinit World g_world{};
constinit bool g_env_checked = false;
// Kept outside World, so replacing the world does not forget descriptors that callers still hold.
constinit OpenFd g_fds[kMaxOpenFds]{};
// The zeroed table would show descriptor 0 as taken in each slot; until new_fd has written -1
// everywhere, find_fd ignores it.
constinit bool g_fds_ready = false;
constinit flashsim_calls g_calls{};      // updated atomically: entry points count before the lock
constinit bool g_clock_virtual = false;  // atomically, as g_slept_ns
constinit uint64_t g_slept_ns = 0;

// Indexed by flashsim_op, so the order must follow the enum. The names serve both as input in
// "fault" lines and as keys in the counters file.
constexpr const char* kOpNames[FLASHSIM_OP_COUNT] = {
    "open",           "close",     "lseek",    "read",    "write", "MEMGETINFO",
    "MEMGETBADBLOCK", "MEMUNLOCK", "MEMERASE", "MEMLOCK", "flock"};

struct ErrnoName {
  const char* name;
  int value;
};
// ENOTSUPP is a kernel-internal code that errno.h does not define, hence the plain number.
constexpr ErrnoName kErrnoNames[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},   {"EINTR", EINTR},
    {"EIO", EIO},         {"ENXIO", ENXIO},     {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},   {"ENOMEM", ENOMEM},   {"EACCES", EACCES},
    {"EFAULT", EFAULT},   {"EBUSY", EBUSY},     {"ENODEV", ENODEV},
    {"EINVAL", EINVAL},   {"ENOSPC", ENOSPC},   {"EROFS", EROFS},
    {"ENOTTY", ENOTTY},   {"ENOSYS", ENOSYS},   {"EOPNOTSUPP", EOPNOTSUPP},
    {"EBADMSG", EBADMSG}, {"EUCLEAN", EUCLEAN}, {"ETIMEDOUT", ETIMEDOUT},
    {"ENOLCK", ENOLCK},   {"ENOTSUPP", 524}};

// Base 0 accepts decimal, 0x hex and leading-0 octal, so "0644" gives 420. Null fails like bad
// text, which lets callers pass option() results straight in and makes a missing option an error.
// A leading '-' is refused because strtoull would wrap "-1" to the largest value.
bool parse_u64(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno, and a stale value would look like one.
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Names are matched with case; other text must be a number up to 4095. "0" yields 0, which
// add_fault takes as a short transfer rather than an error.
bool parse_errno(const char* text, int* out) {
  for (const ErrnoName& e : kErrnoNames) {
    if (strcmp(text, e.name) == 0) {
      *out = e.value;
      return true;
    }
  }
  uint64_t v = 0;
  if (!parse_u64(text, &v) || v > 4095) return false;
  *out = static_cast<int>(v);
  return true;
}

// Case is ignored, so "memerase" finds MEMERASE; the table index becomes the enum value.
bool parse_op(const char* text, flashsim_op* out) {
  for (unsigned i = 0; i < FLASHSIM_OP_COUNT; ++i) {
    if (strcasecmp(text, kOpNames[i]) == 0) {
      *out = static_cast<flashsim_op>(i);
      return true;
    }
  }
  return false;
}

// Copies the terminator too, or leaves dst untouched: a 256-byte field takes at most 255
// characters.
bool copy_str(char* dst, size_t len, const char* src) {
  size_t n = strlen(src);
  if (n >= len) return false;
  memcpy(dst, src, n + 1);
  return true;
}

// Splits line into blank-separated words in place; returns the count.
unsigned split_words(char* line, char** words, unsigned max) {
  unsigned n = 0;
  char* p = line;
  while (*p != '\0') {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    // '#' starts a comment only at the beginning of a word; "a#b" stays one word.
    if (*p == '\0' || *p == '#') break;
    // max + 1 tells the caller there were too many words. Only max entries are filled then, so the
    // count must be checked before the words are used.
    if (n == max) return max + 1;
    words[n++] = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
    // The words point into line, so they last only as long as that buffer.
    if (*p != '\0') *p++ = '\0';
  }
  return n;
}

// "key=value" words after the positional ones.
const char* option(char** words, unsigned count, unsigned first, const char* key) {
  size_t klen = strlen(key);
  for (unsigned i = first; i < count; ++i) {
    // Requiring '=' right after the key keeps "bad" from matching "badx=1". If a key is repeated,
    // the first one wins.
    if (strncmp(words[i], key, klen) == 0 && words[i][klen] == '=') return words[i] + klen + 1;
  }
  return nullptr;
}

// Rejects any word that is not one of the null-terminated keys followed by '='; option() alone
// would silently ignore a misspelt key.
bool known_options(char** words, unsigned count, unsigned first, const char* const* keys) {
  for (unsigned i = first; i < count; ++i) {
    bool ok = false;
    for (const char* const* k = keys; *k != nullptr; ++k) {
      size_t klen = strlen(*k);
      if (strncmp(words[i], *k, klen) == 0 && words[i][klen] == '=') ok = true;
    }
    if (!ok) return false;
  }
  return true;
}

// Also handles a device whose setup stopped halfway, since free accepts null and a backing_fd of
// -1 is skipped. A merely zeroed Device would have descriptor 0 closed here, which is why
// parse_device sets -1 first.
void release_device(Device& d) {
  if (d.backing_fd >= 0) real::close()(d.backing_fd);
  d.backing_fd = -1;
  free(d.block_erases);
  free(d.page_programmed);
  d.block_erases = nullptr;
  d.page_programmed = nullptr;
}

// Creates the backing file or extends it to the device size with 0xFF.
bool prepare_backing(Device& d, const char** why) {
  // There is no O_TRUNC, so the flash contents of an earlier run are kept.
  int fd = real::open()(d.file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  // Stored before the next check, so that on a later failure release_device closes it.
  d.backing_fd = fd;
  struct stat64 st {};
  if (fstat64(fd, &st) != 0) {
    *why = strerror(errno);
    return false;
  }
  uint8_t ff[4096];
  memset(ff, 0xFF, sizeof ff);
  uint64_t at = static_cast<uint64_t>(st.st_size);
  // Only the part past the current end is filled; a file already large enough is left alone. An
  // empty file for a 10000-byte device gets writes of 4096, 4096 and 1808 bytes, and a partial
  // write just moves the start of the next one.
  while (at < d.size) {
    size_t n = d.size - at < sizeof ff ? static_cast<size_t>(d.size - at) : sizeof ff;
    ssize_t w = pwrite64(fd, ff, n, static_cast<off64_t>(at));
    // Zero counts as a failure too, as it would otherwise repeat without progress.
    if (w <= 0) {
      *why = w < 0 ? strerror(errno) : "short write";
      return false;
    }
    at += static_cast<uint64_t>(w);
  }
  auto blocks = static_cast<size_t>(d.size / d.erase_size);
  d.block_erases = static_cast<uint64_t*>(calloc(blocks, sizeof(uint64_t)));
  auto pages = static_cast<size_t>(d.size / d.page_size);
  // One bit per page, with the +1 covering a remainder: 9 pages need 2 bytes. The bits start clear
  // even if the backing file already holds data.
  d.page_programmed = static_cast<uint8_t*>(calloc(pages / 8 + 1, 1));
  if (d.block_erases == nullptr || d.page_programmed == nullptr) {
    *why = "out of memory";
    return false;
  }
  return true;
}

// A fault on the nth call of op from now on; false for an invalid or one too many.
bool add_fault(flashsim_op op, unsigned nth, int errno_value, long short_count) {
  // The cast turns a negative op from a C caller into a large number, so one comparison covers
  // both ends.
  if (static_cast<unsigned>(op) >= FLASHSIM_OP_COUNT || nth == 0) return false;
  bool is_transfer = op == FLASHSIM_OP_READ || op == FLASHSIM_OP_WRITE;
  // Errno 0 stands for a short transfer, which needs a byte count and an operation that transfers
  // bytes.
  if (errno_value == 0 && (short_count < 0 || !is_transfer)) return false;
  // Faults that have fired keep their slot until the world is reset.
  if (g_world.fault_count == kMaxFaults) return false;
  // at_call is absolute: with 5 reads counted so far, nth 1 fires on read 6. A short count given
  // along with an errno is dropped.
  g_world.faults[g_world.fault_count++] = Fault{op, g_world.op_calls[op] + nth, errno_value,
                                                errno_value == 0 ? short_count : -1, false};
  return true;
}

// Returns null on success, otherwise the reason that load_description prints. It fills the next
// free slot but counts it only once the options have passed, so a rejected line leaves no device
// behind.
const char* parse_device(World& w, char** words, unsigned count) {
  static constexpr const char* keys[] = {"file", "type", "size",     "erase", "page",
                                         "bad",  "mode", "readonly", nullptr};
  if (count < 2) return "device needs a node";
  if (!known_options(words, count, 2, keys)) return "unknown device option";
  if (w.device_count == kMaxDevices) return "too many devices";
  // Searches g_world rather than w, so w has to be g_world, as it is when load_description calls.
  if (find_device(words[1]) >= 0) return "device described twice";
  Device& d = w.devices[w.device_count];
  d = Device{};
  d.backing_fd = -1;
  d.mode = -1;
  uint64_t type = 0, size = 0, erase = 0, page = 0;
  const char* file = option(words, count, 2, "file");
  if (!copy_str(d.node, sizeof d.node, words[1])) return "node path too long";
  if (file == nullptr || !copy_str(d.file, sizeof d.file, file)) return "device needs file=";
  // type=, size= and erase= are mandatory, because parse_u64 fails on the null of a missing
  // option.
  if (!parse_u64(option(words, count, 2, "type"), &type) || type > 255) return "bad type=";
  if (!parse_u64(option(words, count, 2, "size"), &size) || size == 0) return "bad size=";
  // Zero is ruled out before the modulo, which would otherwise divide by zero. For example, size
  // 0x40000 with erase 0x10000 gives 4 blocks.
  if (!parse_u64(option(words, count, 2, "erase"), &erase) || erase == 0 || erase > size ||
      size % erase != 0)
    return "erase= must divide size=";
  if (size > UINT32_MAX) return "size= beyond 32 bits, which MEMGETINFO cannot report";
  const char* page_text = option(words, count, 2, "page");
  if (page_text == nullptr) {
    // Without page= each byte is its own page, so page_programmed holds one bit per byte.
    page = 1;
  } else if (!parse_u64(page_text, &page) || page == 0 || erase % page != 0) {
    return "page= must divide erase=";
  }
  if (const char* mode_text = option(words, count, 2, "mode")) {
    uint64_t mode = 0;
    if (!parse_u64(mode_text, &mode) || mode > 07777) return "bad mode=";
    d.mode = static_cast<int>(mode);
  }
  if (const char* read_only = option(words, count, 2, "readonly")) {
    uint64_t value = 0;
    if (!parse_u64(read_only, &value) || value > 1) return "readonly= must be 0 or 1";
    d.read_only = value == 1;
  }
  d.type = static_cast<uint32_t>(type);
  d.size = size;
  d.erase_size = static_cast<uint32_t>(erase);
  d.page_size = static_cast<uint32_t>(page);
  if (const char* bad = option(words, count, 2, "bad")) {
    char list[1024];
    // strtok overwrites the commas, so it works on a copy.
    if (!copy_str(list, sizeof list, bad)) return "bad= list too long";
    for (char* tok = strtok(list, ","); tok != nullptr; tok = strtok(nullptr, ",")) {
      uint64_t b = 0;
      // Block numbers count from 0: a device of 4 blocks accepts 0 to 3. A number listed twice
      // takes two entries.
      if (!parse_u64(tok, &b) || b >= size / erase) return "bad block outside the device";
      if (d.bad_count == kMaxBadBlocks) return "too many bad blocks";
      d.bad[d.bad_count++] = static_cast<uint32_t>(b);
    }
  }
  ++w.device_count;  // counted before the backing file so that a failure releases it
  const char* why = nullptr;
  if (!prepare_backing(d, &why)) return why;
  return nullptr;
}

// Runs one line and returns null or an error message. Blank and comment lines have no words and
// succeed. The line is cut up in place, so the caller passes a copy.
const char* parse_line(World& w, char* line) {
  char* words[24];
  unsigned count = split_words(line, words, 24);
  if (count == 0) return nullptr;
  if (count > 24) return "too many words";
  const char* cmd = words[0];
  if (strcmp(cmd, "device") == 0) return parse_device(w, words, count);
  if (strcmp(cmd, "map") == 0) {
    if (count != 3) return "map needs <path> <host path>";
    if (w.map_count == kMaxMaps) return "too many maps";
    Map& m = w.maps[w.map_count];
    if (!copy_str(m.path, sizeof m.path, words[1]) || !copy_str(m.host, sizeof m.host, words[2]))
      return "path too long";
    // Counted only after both copies fit, so a half-filled entry is never looked at.
    ++w.map_count;
    return nullptr;
  }
  // "fault read 2 0 short=100" arms the second read counted from here with errno 0 and a short
  // count of 100.
  if (strcmp(cmd, "fault") == 0) {
    static constexpr const char* keys[] = {"short", nullptr};
    flashsim_op op{};
    uint64_t nth = 0;
    int err = 0;
    if (count < 4 || !parse_op(words[1], &op)) return "fault needs <op> <nth> <errno>";
    if (!parse_u64(words[2], &nth) || nth == 0) return "fault <nth> counts from 1";
    if (!parse_errno(words[3], &err)) return "unknown errno";
    if (!known_options(words, count, 4, keys)) return "unknown fault option";
    // Stays -1 without short=, which makes add_fault refuse errno 0 with no count.
    long short_count = -1;
    if (const char* s = option(words, count, 4, "short")) {
      uint64_t v = 0;
      if (!parse_u64(s, &v) || v > 0x7fffffff) return "bad short=";
      short_count = static_cast<long>(v);
    }
    // The range check comes before the cast, which would turn 4294967297 into 1.
    if (nth > UINT32_MAX || !add_fault(op, static_cast<unsigned>(nth), err, short_count))
      return "bad fault: a short transfer needs errno 0 and op read or write";
    return nullptr;
  }
  if (strcmp(cmd, "powercut") == 0) {
    static constexpr const char* keys[] = {"partial", nullptr};
    uint64_t steps = 0, partial = 0;
    if (count < 2 || !parse_u64(words[1], &steps)) return "powercut needs <steps>";
    if (!known_options(words, count, 2, keys)) return "unknown powercut option";
    if (const char* p = option(words, count, 2, "partial")) {
      if (!parse_u64(p, &partial) || partial > 0x7fffffff) return "bad partial=";
    }
    w.cut_armed = true;
    // Relative to the steps already done; a second powercut line replaces the first.
    w.cut_after = w.steps + steps;
    w.cut_partial = static_cast<long>(partial);
    return nullptr;
  }
  if (strcmp(cmd, "clock") == 0) {
    if (count != 2 || strcmp(words[1], "virtual") != 0) return "clock needs virtual";
    __atomic_store_n(&g_clock_virtual, true, __ATOMIC_RELAXED);
    return nullptr;
  }
  if (strcmp(cmd, "counters") == 0) {
    if (count != 2 || !copy_str(w.counters_file, sizeof w.counters_file, words[1]))
      return "counters needs <host file>";
    return nullptr;
  }
  return "unknown directive";
}

// Returns a NUL-terminated buffer that the caller frees. It goes through the real functions, so
// the description's own path is neither mapped nor counted.
bool read_whole_file(const char* path, char** out) {
  int fd = real::open()(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t cap = 4096, len = 0;
  char* buf = static_cast<char*>(malloc(cap));
  while (buf != nullptr) {
    // One byte stays reserved for the terminator, so the first 4096-byte buffer doubles once 4095
    // bytes are in.
    if (len + 1 == cap) {
      char* bigger = static_cast<char*>(realloc(buf, cap * 2));
      // A failed realloc leaves the old block allocated; it is freed below.
      if (bigger == nullptr) break;
      buf = bigger;
      cap *= 2;
    }
    ssize_t n = real::read()(fd, buf + len, cap - 1 - len);
    if (n < 0) break;
    if (n == 0) {
      buf[len] = '\0';
      real::close()(fd);
      *out = buf;
      return true;
    }
    len += static_cast<size_t>(n);
  }
  // free and close may change errno, which the callers print.
  int saved = errno;
  free(buf);
  real::close()(fd);
  errno = saved;
  return false;
}

}  // namespace

void world_lock() {
  pthread_mutex_lock(&g_lock);
}
void world_unlock() {
  pthread_mutex_unlock(&g_lock);
}

World& world() {
  if (!g_env_checked) {
    // Set before loading, so a nested call on this thread does not start a second load.
    g_env_checked = true;
    const char* path = getenv("FLASHSIM_CONFIG");
    if (path != nullptr && *path != '\0') {
      char* text = nullptr;
      if (!read_whole_file(path, &text)) {
        fprintf(stderr, "flashsim: cannot read %s: %s\n", path, strerror(errno));
        abort();  // running on unsimulated devices could touch real flash
      }
      int rc = load_description(text, path);
      free(text);
      if (rc != 0) abort();
    }
  }
  return g_world;
}

void reset_world() {
  g_env_checked = true;  // an explicit load or reset wins over FLASHSIM_CONFIG
  // The devices must be released before the assignment below, which overwrites the only pointers
  // to their memory and descriptors.
  for (unsigned i = 0; i < g_world.device_count; ++i) release_device(g_world.devices[i]);
  // Also drops maps, faults, operation counts, the power cut and the loaded flag. The entry-point
  // counts in g_calls stay; load_description clears those separately.
  g_world = World{};
  __atomic_store_n(&g_clock_virtual, false, __ATOMIC_RELAXED);
  __atomic_store_n(&g_slept_ns, 0, __ATOMIC_RELAXED);
  for (OpenFd& f : g_fds) {
    if (g_fds_ready && f.fd >= 0) f.device = -1;  // still the caller's; answers ENODEV now
  }
}

int load_description(const char* text, const char* origin) {
  reset_world();
  clear_calls();
  // Set even for an empty text, which then describes no devices and hides all /dev/mtd* nodes.
  g_world.loaded = true;
  unsigned line_no = 0;
  const char* p = text;
  while (*p != '\0') {
    ++line_no;
    const char* nl = strchr(p, '\n');
    // The last line may end without a newline.
    size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
    char line[8192];
    const char* why = nullptr;
    if (n >= sizeof line) {
      why = "line too long";
    } else {
      // The text is const and split_words writes terminators, so each line is parsed from a copy.
      memcpy(line, p, n);
      line[n] = '\0';
      why = parse_line(g_world, line);
    }
    if (why != nullptr) {
      fprintf(stderr, "flashsim: %s:%u: %s\n", origin, line_no, why);
      // Releases the devices accepted from earlier lines as well; errno is set afterwards because
      // the cleanup could change it.
      reset_world();
      errno = EINVAL;
      return -1;
    }
    p += n;
    if (*p == '\n') ++p;
  }
  return 0;
}

// Compares the spelling exactly, so "/dev//mtd0" does not find "/dev/mtd0".
int find_device(const char* path) {
  for (unsigned i = 0; i < g_world.device_count; ++i) {
    if (strcmp(g_world.devices[i].node, path) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The longest matching entry wins, and the rest of the path is appended to its host. With "/etc/"
// to "/tmp/e/" and "/etc/foo" to "/tmp/foo", "/etc/bar" becomes "/tmp/e/bar" while "/etc/foo"
// becomes "/tmp/foo", as 8 characters beat 5.
const char* map_path(const char* path, char* buf, size_t len) {
  const Map* best = nullptr;
  size_t best_len = 0;
  for (unsigned i = 0; i < g_world.map_count; ++i) {
    const Map& m = g_world.maps[i];
    size_t n = strlen(m.path);
    bool prefix = n > 0 && m.path[n - 1] == '/';
    // An entry ending in '/' matches whatever lies below it; any other must equal the whole path.
    bool hit = prefix ? strncmp(path, m.path, n) == 0 : strcmp(path, m.path) == 0;
    if (hit && n > best_len) {
      best = &m;
      best_len = n;
    }
  }
  if (best == nullptr) return nullptr;
  int w = snprintf(buf, len, "%s%s", best->host, path + best_len);
  // A result that does not fit in buf gives null, the same answer as an unmapped path.
  if (w < 0 || static_cast<size_t>(w) >= len) return nullptr;
  return buf;
}

bool hidden_node(const char* path) {
  // The prefix also covers names such as /dev/mtdblock0. This reads g_world directly, so the
  // configuration must already have been loaded through world().
  return g_world.loaded && strncmp(path, "/dev/mtd", 8) == 0 && find_device(path) < 0;
}

OpenFd* find_fd(int fd) {
  // Free slots hold -1, so a negative fd would otherwise match one of them.
  if (!g_fds_ready || fd < 0) return nullptr;
  for (OpenFd& f : g_fds) {
    if (f.fd == fd) return &f;
  }
  return nullptr;
}

// Takes the first free slot, with position 0 and no lock descriptor, and returns a pointer into
// the static table. Returns null when all slots are in use, so callers must check.
OpenFd* new_fd(int fd, int device, int accmode) {
  if (!g_fds_ready) {
    for (OpenFd& f : g_fds) f.fd = -1;
    g_fds_ready = true;
  }
  for (OpenFd& f : g_fds) {
    if (f.fd < 0) {
      f = OpenFd{fd, device, accmode, 0, -1};
      return &f;
    }
  }
  return nullptr;
}

// Counts the call twice: per device for the statistics, and across devices for the faults. A call
// should therefore pass through either this or take_any_fault, not both.
bool take_fault(Device& dev, flashsim_op op, int* errno_value, long* short_count) {
  ++dev.counters.calls[op];
  return take_any_fault(op, errno_value, short_count);
}

// The count goes up first, so the first call is number 1. If two faults name the same call, the
// earlier entry fires and the other never does, as the count has moved on. The outputs are written
// only when a fault fires.
bool take_any_fault(flashsim_op op, int* errno_value, long* short_count) {
  uint64_t n = ++g_world.op_calls[op];
  for (unsigned i = 0; i < g_world.fault_count; ++i) {
    Fault& f = g_world.faults[i];
    if (!f.used && f.op == op && f.at_call == n) {
      f.used = true;
      *errno_value = f.errno_value;
      *short_count = f.short_count;
      return true;
    }
  }
  return false;
}

void count_call(uint64_t flashsim_calls::*entry) {
  __atomic_fetch_add(&(g_calls.*entry), 1, __ATOMIC_RELAXED);
}

void clear_calls() {
  // A new counter has to be added both here and in flashsim_get_calls.
  static constexpr uint64_t flashsim_calls::*kEntries[] = {
      &flashsim_calls::open,   &flashsim_calls::close,  &flashsim_calls::read,
      &flashsim_calls::write,  &flashsim_calls::lseek,  &flashsim_calls::ioctl,
      &flashsim_calls::flock,  &flashsim_calls::stat,   &flashsim_calls::fopen,
      &flashsim_calls::remove, &flashsim_calls::rename, &flashsim_calls::fstat,
      &flashsim_calls::unlink};
  for (uint64_t flashsim_calls::*entry : kEntries)
    __atomic_store_n(&(g_calls.*entry), 0, __ATOMIC_RELAXED);
}

bool clock_is_virtual() {
  return __atomic_load_n(&g_clock_virtual, __ATOMIC_RELAXED);
}

// Returns the total from the same atomic step, so another thread's sleep cannot slip in between
// adding and reading.
uint64_t virtual_sleep(uint64_t ns) {
  return __atomic_add_fetch(&g_slept_ns, ns, __ATOMIC_RELAXED);
}

uint64_t virtual_slept() {
  return __atomic_load_n(&g_slept_ns, __ATOMIC_RELAXED);
}

// Takes the lock itself. Armed with 2, the first sleep leaves 1 and the second reaches 0 and
// returns true; after that it stays disarmed. left is written each time but has meaning only when
// the result is true.
bool take_sleep_interrupt(uint64_t& left) {
  world_lock();
  // Testing for 0 first keeps the unsigned counter from wrapping.
  const bool now = g_world.sleep_interrupt_in != 0 && --g_world.sleep_interrupt_in == 0;
  left = g_world.sleep_interrupt_left;
  world_unlock();
  return now;
}

// Writes one line per device, replacing the file's old contents, or does nothing if no counters
// file was named. It takes no lock, so the caller must hold it, and it uses the real fopen so the
// path is not mapped.
void write_counters_file() {
  if (g_world.counters_file[0] == '\0') return;
  FILE* out = real::fopen()(g_world.counters_file, "w");
  if (out == nullptr) {
    fprintf(stderr, "flashsim: cannot write %s: %s\n", g_world.counters_file, strerror(errno));
    return;
  }
  for (unsigned i = 0; i < g_world.device_count; ++i) {
    const Device& d = g_world.devices[i];
    const flashsim_counters& c = d.counters;
    fprintf(out, "%s bytes_read=%llu bytes_programmed=%llu erases=%llu violations=%llu", d.node,
            static_cast<unsigned long long>(c.bytes_read),
            static_cast<unsigned long long>(c.bytes_programmed),
            static_cast<unsigned long long>(c.erases),
            static_cast<unsigned long long>(c.violations));
    for (unsigned op = 0; op < FLASHSIM_OP_COUNT; ++op)
      fprintf(out, " %s=%llu", kOpNames[op], static_cast<unsigned long long>(c.calls[op]));
    fprintf(out, " block_erases=");
    uint64_t blocks = d.size / d.erase_size;
    // Erase counts by block number, joined by commas as in "0,2,1".
    for (uint64_t b = 0; b < blocks; ++b)
      fprintf(out, b == 0 ? "%llu" : ",%llu", static_cast<unsigned long long>(d.block_erases[b]));
    fprintf(out, "\n");
  }
  if (clock_is_virtual()) {
    fprintf(out, "clock slept_ns=%llu\n", static_cast<unsigned long long>(virtual_slept()));
  }
  fclose(out);
}

}  // namespace flashsim

using flashsim::g_world;

extern "C" {

int flashsim_load_text(const char* description) {
  flashsim::world_lock();
  int rc = flashsim::load_description(description, "description");
  flashsim::world_unlock();
  return rc;
}

// The file is read before the lock is taken. An unreadable file leaves the current world as it
// was, whereas an invalid description empties it.
int flashsim_load_file(const char* description_path) {
  char* text = nullptr;
  if (!flashsim::read_whole_file(description_path, &text)) {
    fprintf(stderr, "flashsim: cannot read %s: %s\n", description_path, strerror(errno));
    return -1;
  }
  flashsim::world_lock();
  int rc = flashsim::load_description(text, description_path);
  flashsim::world_unlock();
  free(text);
  return rc;
}

void flashsim_reset(void) {
  flashsim::world_lock();
  flashsim::reset_world();
  flashsim::world_unlock();
}

// Copies under the lock, so the figures belong together. For an unknown node it returns -1 and
// leaves *out untouched.
int flashsim_get_counters(const char* node, struct flashsim_counters* out) {
  flashsim::world_lock();
  int i = flashsim::find_device(node);
  if (i >= 0) *out = g_world.devices[i].counters;
  flashsim::world_unlock();
  return i >= 0 ? 0 : -1;
}

// An unknown node or a block past the end also gives 0, the same as a block never erased.
uint64_t flashsim_block_erases(const char* node, uint32_t block) {
  flashsim::world_lock();
  uint64_t n = 0;
  int i = flashsim::find_device(node);
  if (i >= 0 && block < g_world.devices[i].size / g_world.devices[i].erase_size)
    n = g_world.devices[i].block_erases[block];
  flashsim::world_unlock();
  return n;
}

// Clears statistics only. op_calls and steps are kept, so faults and a power cut already armed
// still come at the call or step they were set for.
void flashsim_clear_counters(void) {
  flashsim::world_lock();
  for (unsigned i = 0; i < g_world.device_count; ++i) {
    flashsim::Device& d = g_world.devices[i];
    d.counters = flashsim_counters{};
    memset(d.block_erases, 0, static_cast<size_t>(d.size / d.erase_size) * sizeof(uint64_t));
  }
  flashsim::clear_calls();
  flashsim::world_unlock();
}

void flashsim_get_calls(struct flashsim_calls* out) {
  // Each field is loaded on its own without the lock, so calls running meanwhile may appear in
  // some fields and not in others. The initializers are positional and must follow the order of
  // the struct.
  flashsim_calls& c = flashsim::g_calls;
  *out = flashsim_calls{
      __atomic_load_n(&c.open, __ATOMIC_RELAXED),   __atomic_load_n(&c.close, __ATOMIC_RELAXED),
      __atomic_load_n(&c.read, __ATOMIC_RELAXED),   __atomic_load_n(&c.write, __ATOMIC_RELAXED),
      __atomic_load_n(&c.lseek, __ATOMIC_RELAXED),  __atomic_load_n(&c.ioctl, __ATOMIC_RELAXED),
      __atomic_load_n(&c.flock, __ATOMIC_RELAXED),  __atomic_load_n(&c.stat, __ATOMIC_RELAXED),
      __atomic_load_n(&c.fopen, __ATOMIC_RELAXED),  __atomic_load_n(&c.remove, __ATOMIC_RELAXED),
      __atomic_load_n(&c.rename, __ATOMIC_RELAXED), __atomic_load_n(&c.fstat, __ATOMIC_RELAXED),
      __atomic_load_n(&c.unlink, __ATOMIC_RELAXED)};
}

// world() comes first because a later first use would load FLASHSIM_CONFIG and, by resetting the
// world, discard the fault just added.
int flashsim_inject(enum flashsim_op op, unsigned nth, int errno_value, long short_count) {
  flashsim::world_lock();
  (void)flashsim::world();
  bool ok = flashsim::add_fault(op, nth, errno_value, short_count);
  flashsim::world_unlock();
  return ok ? 0 : -1;
}

// steps counts from now: with 7 steps done and 3 given, cut_after is 10, and 0 cuts the very next
// step. A negative partial_bytes becomes 0, and a new call replaces the earlier cut.
void flashsim_power_cut_after(unsigned steps, long partial_bytes) {
  flashsim::world_lock();
  (void)flashsim::world();
  g_world.cut_armed = true;
  g_world.cut_after = g_world.steps + steps;
  g_world.cut_partial = partial_bytes < 0 ? 0 : partial_bytes;
  flashsim::world_unlock();
}

// nth 1 means the next virtual sleep, and 0 cancels an interrupt that is still armed.
void flashsim_interrupt_sleep(unsigned nth, uint64_t left_ns) {
  flashsim::world_lock();
  (void)flashsim::world();
  g_world.sleep_interrupt_in = nth;
  g_world.sleep_interrupt_left = left_ns;
  flashsim::world_unlock();
}

uint64_t flashsim_slept_ns(void) {
  return flashsim::virtual_slept();
}

// Goes through world(), so this call may itself trigger the load of FLASHSIM_CONFIG.
uint64_t flashsim_steps(void) {
  flashsim::world_lock();
  uint64_t n = flashsim::world().steps;
  flashsim::world_unlock();
  return n;
}

}  // extern "C"
