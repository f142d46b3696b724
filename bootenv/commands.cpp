// The exported variable commands: fw_getenv, fw_printenv and fw_setenv.
#include <fcntl.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "env_state.h"
#include "fw_env.h"

#define FW_ENV_EXPORT __attribute__((visibility("default")))

namespace bootenv {

namespace {

constexpr char protected_entry_prefix[] = "serial#=";

// The value handed back by fw_getenv; grows to the longest value asked for.
constinit char* lookup_result = nullptr;
constinit std::size_t lookup_capacity = 0;

// Frees the loaded image when the command ends, on every path.
struct loaded_image {
  loaded_image() = default;
  loaded_image(const loaded_image&) = delete;
  loaded_image& operator=(const loaded_image&) = delete;
  ~loaded_image() {
    free(env_state.image);
    env_state.image = nullptr;
    env_state.crc = nullptr;
    env_state.flag = nullptr;
    env_state.data = nullptr;
  }
};

std::span<char> variable_area() {
  return {env_state.data, env_data_size()};
}

enum class walk_end { list_end, stopped, not_terminated };

struct walk_result {
  walk_end end;
  std::size_t position;  // start of the entry the walk stopped at, or of the closing NUL
};

// Walks the entries of the list from `start`, handing each NUL-terminated entry to
// visit(entry, length); visit returns true to stop there. Never reads at or past the
// end of the area.
template <typename Visit>
walk_result walk_list(std::span<char> area, std::size_t start, Visit visit) {
  std::size_t position = start;
  while (position < area.size()) {
    char* entry = area.data() + position;
    if (*entry == '\0') {
      return {walk_end::list_end, position};
    }
    const void* nul = std::memchr(entry, '\0', area.size() - position);
    if (nul == nullptr) {
      break;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - entry);
    if (visit(entry, length)) {
      return {walk_end::stopped, position};
    }
    position += length + 1;
  }
  (void)fprintf(stderr, "## Error: environment not terminated\n");
  return {walk_end::not_terminated, position};
}

struct lookup {
  walk_end end;
  char* entry;
  char* value;
  std::size_t entry_length;
  std::size_t position;
};

lookup find_variable(std::span<char> area, const char* name) {
  lookup found = {walk_end::list_end, nullptr, nullptr, 0, 0};
  const walk_result walked = walk_list(area, 0, [&](char* entry, std::size_t length) {
    char* value = match_variable(name, entry);
    if (value == nullptr) {
      return false;
    }
    found.entry = entry;
    found.value = value;
    found.entry_length = length;
    return true;
  });
  found.end = walked.end;
  found.position = walked.position;
  return found;
}

// Keeps the old result when the larger buffer cannot be had.
char* store_lookup_result(const char* value, std::size_t length) {
  if (length + 1 > lookup_capacity) {
    void* grown = realloc(lookup_result, length + 1);
    if (grown == nullptr) {
      return nullptr;
    }
    lookup_result = static_cast<char*>(grown);
    lookup_capacity = length + 1;
  }
  std::memcpy(lookup_result, value, length + 1);
  return lookup_result;
}

int print_all(std::span<char> area) {
  const walk_result walked = walk_list(area, 0, [](const char* entry, std::size_t) {
    (void)printf("%s\n", entry);
    return false;
  });
  return walked.end == walk_end::not_terminated ? -1 : 0;
}

// Removes the entry at `found` by moving the entries after it up. False when the rest of
// the list is not terminated; nothing has changed then.
bool remove_entry(std::span<char> area, const lookup& found) {
  const std::size_t next = found.position + found.entry_length + 1;
  const walk_result rest = walk_list(area, next, [](const char*, std::size_t) { return false; });
  if (rest.end == walk_end::not_terminated) {
    return false;
  }
  const std::size_t moved = rest.position - next;
  char* start = area.data() + found.position;
  std::memmove(start, area.data() + next, moved);
  start[moved] = '\0';
  if (moved == 0) {
    start[1] = '\0';  // the removed entry was the last: its first two bytes close the list
  }
  return true;
}

std::uint64_t space_for_entry(int argc, char* argv[]) {
  std::uint64_t needed = std::strlen(argv[1]) + 2;
  for (int part = 2; part < argc; ++part) {
    needed += std::strlen(argv[part]) + 1;
  }
  return needed;
}

void append_entry(char* at, int argc, char* argv[]) {
  const std::size_t name_length = std::strlen(argv[1]);
  std::memcpy(at, argv[1], name_length);
  at += name_length;
  *at++ = '=';
  for (int part = 2; part < argc; ++part) {
    if (part > 2) {
      *at++ = ' ';
    }
    const std::size_t part_length = std::strlen(argv[part]);
    std::memcpy(at, argv[part], part_length);
    at += part_length;
  }
  at[0] = '\0';
  at[1] = '\0';
}

int fail_not_terminated() {
  errno = EINVAL;
  return -1;
}

}  // namespace

char* match_variable(const char* name, char* entry) {
  while (*name == *entry) {
    if (*name == '=') {
      return entry + 1;
    }
    if (*name == '\0') {
      return nullptr;
    }
    ++name;
    ++entry;
  }
  if (*name == '\0' && *entry == '=') {
    return entry + 1;
  }
  return nullptr;
}

}  // namespace bootenv

using namespace bootenv;

extern "C" FW_ENV_EXPORT char* fw_getenv(const char* name) {
  if (load_environment() != 0) {
    return nullptr;
  }
  const loaded_image image;
  const lookup found = find_variable(variable_area(), name);
  if (found.end != walk_end::stopped) {
    return nullptr;
  }
  const auto value_length =
      found.entry_length - static_cast<std::size_t>(found.value - found.entry);
  return store_lookup_result(found.value, value_length);
}

extern "C" FW_ENV_EXPORT int fw_printenv(int argc, char* argv[]) {
  if (load_environment() != 0) {
    return -1;
  }
  const loaded_image image;
  const std::span<char> area = variable_area();
  if (argc <= 1) {
    return print_all(area);
  }

  const bool values_only = std::strcmp(argv[1], "-n") == 0;
  if (values_only && argc != 3) {
    (void)fprintf(stderr, "## Error: `-n' option requires exactly one argument\n");
    return -1;
  }

  int result = 0;
  for (int index = values_only ? 2 : 1; index < argc; ++index) {
    const char* name = argv[index];
    const lookup found = find_variable(area, name);
    switch (found.end) {
      case walk_end::stopped:
        if (values_only) {
          (void)printf("%s\n", found.value);
        } else {
          (void)printf("%s=%s\n", name, found.value);
        }
        break;
      case walk_end::list_end:
        (void)fprintf(stderr, "## Error: \"%s\" not defined\n", name);
        result = -1;
        break;
      case walk_end::not_terminated:
        return -1;
    }
  }
  return result;
}

extern "C" FW_ENV_EXPORT int fw_setenv(int argc, char* argv[]) {
  if (argc <= 1) {
    errno = EINVAL;
    return -1;
  }
  if (load_environment() != 0) {
    return -1;
  }
  const loaded_image image;
  const std::span<char> area = variable_area();
  const char* name = argv[1];

  const lookup found = find_variable(area, name);
  if (found.end == walk_end::not_terminated) {
    return fail_not_terminated();
  }
  if (found.end == walk_end::stopped) {
    if (std::strncmp(found.entry, protected_entry_prefix, sizeof(protected_entry_prefix) - 1) ==
        0) {
      (void)fprintf(stderr, "Can't overwrite \"%s\"\n", name);
      errno = EROFS;
      return -1;
    }
    if (!remove_entry(area, found)) {
      return fail_not_terminated();
    }
  }

  if (argc > 2) {
    const walk_result list = walk_list(area, 0, [](const char*, std::size_t) { return false; });
    if (list.end == walk_end::not_terminated) {
      return fail_not_terminated();
    }
    if (area.size() - list.position < space_for_entry(argc, argv)) {
      (void)fprintf(stderr, "Error: environment overflow, \"%s\" deleted\n", name);
      return -1;
    }
    append_entry(area.data() + list.position, argc, argv);
  }

  // A write of a copy larger than its target would run past the target's image.
  if (redundant != 0 && device_table[0].image_size != device_table[1].image_size) {
    (void)fprintf(stderr, "Error: environment copies differ in size, not writing\n");
    errno = EINVAL;
    return -1;
  }

  *env_state.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(area.data()), static_cast<uInt>(area.size())));
  if (transfer_environment(O_RDWR) != 0) {
    (void)fprintf(stderr, "Error: can't write fw_env to flash\n");
    return -1;
  }
  return 0;
}
