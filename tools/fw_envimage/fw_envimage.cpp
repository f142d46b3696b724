// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_envimage: makes, prints and checks environment image files with the module's own
// list and CRC code, for flashing at production or inspecting a partition dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "env_list.h"
#include "env_state.h"
#include "fw_envimage.h"
#include "input_file.h"
#include "tool_version.h"
#include "unique_fd.h"

namespace {

using bootenv::change_result;
using rlp_tool::file_kind;
using rlp_tool::heap_array;

// The largest image, and the most text create reads: larger than any environment a boot
// loader keeps and than the erase block of any NAND part, and small enough that a mistyped
// size or an endless input costs no more than that in memory and on disk.
constexpr std::uint32_t image_limit = 0x1000000;

// Builds environment images from text and prints or verifies existing ones. main picks the
// command, parse_options fills one options object, and then create or inspect does the work. Both
// view the image as a header, a CRC and an optional flag byte, followed by the variable area, and
// header_size decides where that area starts. So -r must match how the image was made, or the area
// is taken from the wrong offset. create fills the area first and computes the CRC last; inspect
// recomputes the CRC and walks the list.
constexpr char synopsis[] =
    "Usage: fw_envimage create -s SIZE [-r [-f FLAG]] [-p PAD] -o IMAGE [TEXT]\n"
    "       fw_envimage print [-r] [-s SIZE] IMAGE\n"
    "       fw_envimage verify [-r] [-s SIZE] IMAGE\n";

constexpr char details[] =
    "\n"
    "create  writes an image of SIZE bytes from TEXT (default: standard input), one\n"
    "        NAME=VALUE per line, in order; empty lines and lines starting with '#'\n"
    "        are skipped. A later line for the same NAME replaces the earlier one;\n"
    "        serial# may appear once. The bytes after the list are PAD (default 0x00).\n"
    "print   prints the CRC status, the flag byte (with -r) and the variables, one\n"
    "        NAME=VALUE per line; the status lines start with '#', so the output can\n"
    "        be given to create again.\n"
    "verify  exit status 0 when the CRC is right and the list is terminated.\n"
    "\n"
    "  -s SIZE  image size in bytes (C notation: 0x1000 or 4096), at most 0x1000000\n"
    "           (16 MiB); the ENV-SIZE of the copy in /etc/fw_env.config. print and\n"
    "           verify default to the whole file.\n"
    "  -r       the image carries the flag byte (two configured copies)\n"
    "  -f FLAG  flag byte value, 0..255 (default 1)\n"
    "  -p PAD   byte for the area after the list, 0..255 (default 0)\n"
    "\n"
    "-h or --help prints this help, --version the version.\n"
    "Exit status 0 on success, 1 on any failure (for verify: a bad image).\n"
    "\n"
    "Layout: CRC-32 of the variable area (4 bytes, little-endian), the flag byte with\n"
    "-r, then the variable area: NAME=VALUE entries each ended by NUL, one more NUL.\n";

// A wrong command line: what was wrong, then the synopsis. Always false.
__attribute__((format(printf, 1, 2))) bool usage_error(const char* format, ...) {
  (void)std::fputs("fw_envimage: ", stderr);
  va_list args;
  va_start(args, format);
  (void)std::vfprintf(stderr, format, args);
  va_end(args);
  (void)std::fprintf(stderr, "\n%s", synopsis);
  // The constant result lets a parsing function report and fail in one return statement.
  return false;
}

// Filled by parse_options and read by the commands. The has_ members tell a given value from a
// default: -s 0 is a size of zero, while no -s makes print and verify take the whole file.
struct options {
  const char* command = nullptr;
  const char* output = nullptr;
  const char* input = nullptr;
  std::uint32_t size = 0;
  bool has_size = false;
  bool redundant = false;
  unsigned flag = bootenv::active_flag;
  bool has_flag = false;
  unsigned pad = 0;
};

bool parse_number(const char* text, unsigned long long max, unsigned long long& out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > max) return false;
  out = value;
  return true;
}

// Parses the options after the command; false after a message.
bool parse_options(int argc, char* argv[], options& o) {
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    const bool takes_value = std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "-f") == 0 ||
                             std::strcmp(arg, "-p") == 0 || std::strcmp(arg, "-o") == 0;
    if (takes_value && i + 1 >= argc) return usage_error("%s needs a value", arg);
    unsigned long long value = 0;
    if (std::strcmp(arg, "-r") == 0) {
      o.redundant = true;
    } else if (std::strcmp(arg, "-o") == 0) {
      o.output = argv[++i];
    } else if (std::strcmp(arg, "-s") == 0) {
      if (!parse_number(argv[++i], ~0ULL, value)) {
        return usage_error("bad image size \"%s\"", argv[i]);
      }
      if (value > image_limit) {
        return usage_error("image size \"%s\" is larger than 0x%lx (16 MiB)", argv[i],
                           static_cast<unsigned long>(image_limit));
      }
      o.size = static_cast<std::uint32_t>(value);
      o.has_size = true;
    } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-p") == 0) {
      const bool flag = arg[1] == 'f';
      if (!parse_number(argv[++i], 0xFF, value)) {
        return usage_error("bad %s byte \"%s\"", flag ? "flag" : "pad", argv[i]);
      }
      (flag ? o.flag : o.pad) = static_cast<unsigned>(value);
      o.has_flag = o.has_flag || flag;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage_error("unknown option %s", arg);
    } else if (o.input == nullptr) {
      o.input = arg;
    } else {
      return usage_error("unexpected argument %s", arg);
    }
  }
  if (o.has_flag && !o.redundant) {
    return usage_error("-f needs -r: an image of one copy has no flag byte");
  }
  return true;
}

// Gives the offset of the variable area, and thus the number of bytes in front of it that the CRC
// does not cover.
std::uint32_t header_size(bool redundant) {
  return bootenv::crc_size + (redundant ? bootenv::flag_size : 0);
}

// An image in memory: `size` bytes, freed with its owner.
struct image_buffer {
  heap_array<std::uint8_t> bytes;
  std::size_t size = 0;
};

// Writes the lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34
// 12.
void store_crc(std::uint8_t* image, std::uint32_t crc) {
  for (int i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// Goes from the highest byte down, shifting as it goes, so 78 56 34 12 gives 0x12345678 again.
std::uint32_t load_crc(const std::uint8_t* image) {
  std::uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) crc = (crc << 8) | image[i];
  return crc;
}

// Opens an input that must be a regular file (a directory, a FIFO or a device, an MTD
// partition included, is refused: a dump is read from a file); false after a message.
bool open_regular(const char* path, rlp_tool::input_file& in) {
  if (!in.open(path)) {
    (void)std::fprintf(stderr, "Error: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (in.kind() != file_kind::regular) {
    (void)std::fprintf(stderr, "Error: cannot read %s: %s, not a regular file\n", path,
                       rlp_tool::describe(in.kind()));
    return false;
  }
  return true;
}

// Applies one NAME=VALUE line to the area; false after a message naming the line.
bool add_line(std::span<char> area, char* line, std::size_t number, const char* source,
              std::uint32_t size) {
  // The first equals sign splits the line, so "a=b=c" sets a to "b=c". A line that starts with one
  // has no name and is refused.
  char* equals = std::strchr(line, '=');
  if (equals == nullptr || equals == line) {
    (void)std::fprintf(stderr, "Error: %s line %zu: not NAME=VALUE\n", source, number);
    return false;
  }
  *equals = '\0';
  const char* value = equals + 1;
  const change_result changed =
      bootenv::apply_change(area, line, std::span<const char* const>(&value, 1));
  // From here on line holds the name alone, as its equals sign was overwritten with NUL, so the
  // messages can print it directly.
  if (changed == change_result::protected_variable) {
    (void)std::fprintf(stderr, "Error: %s line %zu: %s may be set only once\n", source, number,
                       line);
    return false;
  }
  if (changed != change_result::applied) {
    (void)std::fprintf(stderr, "Error: %s line %zu: %s does not fit in an image of %lu bytes\n",
                       source, number, line, static_cast<unsigned long>(size));
    return false;
  }
  return true;
}

// Reads the whole text (standard input, or a regular file) and applies its lines in order;
// false after a message.
bool apply_text(const options& o, std::span<char> area) {
  const bool from_stdin = o.input == nullptr || std::strcmp(o.input, "-") == 0;
  const char* source = from_stdin ? "standard input" : o.input;
  rlp_tool::input_file in;
  if (from_stdin) {
    in.use_stdin();
  } else if (!open_regular(o.input, in)) {
    return false;
  }
  heap_array<char> text;
  std::size_t length = 0;
  const rlp_tool::read_result read = rlp_tool::read_whole(in, image_limit, text, length);
  if (read == rlp_tool::read_result::failed) {
    (void)std::fprintf(stderr, "Error: cannot read %s: %s\n", source, std::strerror(errno));
    return false;
  }
  if (read == rlp_tool::read_result::over_limit) {
    (void)std::fprintf(stderr, "Error: %s is larger than %lu bytes\n", source,
                       static_cast<unsigned long>(image_limit));
    return false;
  }
  bool ok = true;
  rlp_tool::for_each_line(text.data(), length, [&](rlp_tool::text_line l, std::size_t number) {
    if (!ok) return;
    *l.end = '\0';  // the line end, or the NUL after the whole text
    const auto line_length = static_cast<std::size_t>(l.end - l.start);
    if (line_length == 0 || l.start[0] == '#') return;
    if (std::memchr(l.start, '\0', line_length) != nullptr) {
      (void)std::fprintf(stderr, "Error: %s line %zu: holds a NUL byte\n", source, number);
      ok = false;
      return;
    }
    ok = add_line(area, l.start, number, source, o.size);
  });
  return ok;
}

// Writes the image to `path`, which must be missing or a regular file: a symbolic link is not
// followed and a FIFO or a device is not opened. False after a message, with no file left.
bool write_image(const char* path, const image_buffer& image) {
  file_kind kind = file_kind::regular;
  if (rlp_tool::kind_at(path, kind) && kind != file_kind::regular) {
    (void)std::fprintf(stderr, "Error: cannot create %s: %s, not a regular file\n", path,
                       rlp_tool::describe(kind));
    return false;
  }
  // O_NOFOLLOW and O_NONBLOCK hold if the path was swapped since it was looked at.
  rlp::unique_fd fd(open(
      path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) {
    (void)std::fprintf(stderr, "Error: cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)std::fprintf(stderr, "Error: cannot create %s: not a regular file\n", path);
    return false;
  }
  int err = 0;
  for (std::size_t done = 0; done < image.size;) {
    const ssize_t wrote = write(fd.get(), image.bytes.data() + done, image.size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      err = wrote < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (fd.close() != 0 && err == 0) err = errno;
  if (err != 0) {
    (void)std::fprintf(stderr, "Error: cannot write %s: %s\n", path, std::strerror(err));
    (void)unlink(path);
    return false;
  }
  return true;
}

int create(const options& o) {
  if (!o.has_size || o.output == nullptr) {
    (void)usage_error("create needs -s SIZE and -o IMAGE");
    return 1;
  }
  const std::uint32_t header = header_size(o.redundant);
  if (o.size < header + 1) {
    (void)std::fprintf(stderr, "Error: an image of %lu bytes cannot hold a variable list\n",
                       static_cast<unsigned long>(o.size));
    return 1;
  }
  image_buffer image;
  if (!image.bytes.resize(o.size)) {
    (void)std::fprintf(stderr, "Error: cannot allocate %lu bytes\n",
                       static_cast<unsigned long>(o.size));
    return 1;
  }
  image.size = o.size;
  const std::span<char> area(reinterpret_cast<char*>(image.bytes.data() + header), o.size - header);
  std::memset(area.data(), static_cast<int>(o.pad), area.size());
  area[0] = '\0';  // an empty list
  if (!apply_text(o, area)) return 1;
  // A replaced entry leaves bytes of the old list behind the new end; PAD goes there too, so
  // that the image depends only on the final list.
  const bootenv::walk_result list =
      bootenv::walk_list(area, 0, [](const char*, std::size_t) { return false; });
  if (list.end == bootenv::walk_end::list_end) {
    std::memset(area.data() + list.position + 1, static_cast<int>(o.pad),
                area.size() - list.position - 1);
  }

  store_crc(image.bytes.data(), bootenv::area_crc(area));
  if (o.redundant) image.bytes[bootenv::crc_size] = static_cast<std::uint8_t>(o.flag);
  return write_image(o.output, image) ? 0 : 1;
}

// Reads SIZE bytes (or the whole file) of an image; false after a message. Never asks for
// more memory than the file holds.
bool read_image(const options& o, image_buffer& image) {
  if (o.input == nullptr) {
    (void)usage_error("no image file given");
    return false;
  }
  rlp_tool::input_file in;
  if (!open_regular(o.input, in)) return false;
  if (!o.has_size && in.size() > image_limit) {
    (void)std::fprintf(stderr,
                       "Error: %s is larger than %lu bytes, the largest image: give -s SIZE\n",
                       o.input, static_cast<unsigned long>(image_limit));
    return false;
  }
  const std::size_t want = o.has_size ? o.size : static_cast<std::size_t>(in.size());
  const std::size_t room = in.size() < want ? static_cast<std::size_t>(in.size()) : want;
  if (!image.bytes.resize(room)) {
    (void)std::fprintf(stderr, "Error: cannot allocate %zu bytes\n", room);
    return false;
  }
  const ssize_t got = rlp_tool::read_fully(in.fd(), image.bytes.data(), room);
  if (got < 0) {
    (void)std::fprintf(stderr, "Error: cannot read %s\n", o.input);
    return false;
  }
  image.size = static_cast<std::size_t>(got);
  const std::uint32_t header = header_size(o.redundant);
  if (image.size < want || image.size < header + 1) {
    (void)std::fprintf(stderr, "Error: %s is too short: %zu bytes, the image needs %zu\n", o.input,
                       image.size, want < header + 1 ? std::size_t{header + 1} : want);
    return false;
  }
  return true;
}

int inspect(const options& o, bool print) {
  image_buffer image;
  if (!read_image(o, image)) return 1;
  const std::uint32_t header = header_size(o.redundant);
  const std::span<char> area(reinterpret_cast<char*>(image.bytes.data() + header),
                             image.size - header);
  const std::uint32_t stored = load_crc(image.bytes.data());
  const std::uint32_t computed = bootenv::area_crc(area);
  const bool crc_ok = stored == computed;

  if (print) {
    if (crc_ok) {
      (void)std::printf("# CRC ok (0x%08lx)\n", static_cast<unsigned long>(stored));
    } else {
      (void)std::printf("# CRC bad (stored 0x%08lx, computed 0x%08lx)\n",
                        static_cast<unsigned long>(stored), static_cast<unsigned long>(computed));
    }
    if (o.redundant) (void)std::printf("# flag %u\n", image.bytes[bootenv::crc_size]);
  }
  const bootenv::walk_result walked =
      bootenv::walk_list(area, 0, [print](const char* entry, std::size_t) {
        if (print) (void)std::printf("%s\n", entry);
        return false;
      });
  const bool terminated = walked.end != bootenv::walk_end::not_terminated;
  if (print) return terminated ? 0 : 1;

  if (crc_ok && terminated) {
    (void)std::printf("%s: ok\n", o.input);
    return 0;
  }
  if (!crc_ok) {
    (void)std::printf("%s: bad CRC (stored 0x%08lx, computed 0x%08lx)\n", o.input,
                      static_cast<unsigned long>(stored), static_cast<unsigned long>(computed));
  }
  return 1;
}

}  // namespace

int fw_envimage_tool::run(int argc, char* argv[]) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "fw_envimage: no command given\n%s%s", synopsis, details);
    return 1;
  }
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    (void)std::printf("%s%s", synopsis, details);
    return 0;
  }
  if (rlp_tool::wants_version(argc, argv)) {
    rlp_tool::print_version("fw_envimage");
    return 0;
  }
  options o;
  o.command = argv[1];
  const bool known = std::strcmp(o.command, "create") == 0 ||
                     std::strcmp(o.command, "print") == 0 || std::strcmp(o.command, "verify") == 0;
  if (!known) {
    (void)usage_error("unknown command %s (create, print or verify)", o.command);
    return 1;
  }
  if (!parse_options(argc, argv, o)) return 1;
  if (std::strcmp(o.command, "create") == 0) return create(o);
  return inspect(o, std::strcmp(o.command, "print") == 0);
}
