// fw_envimage: makes, prints and checks environment image files with the module's own
// list and CRC code, for flashing at production or inspecting a partition dump.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "env_list.h"
#include "env_state.h"
#include "tool_version.h"

namespace {

using bootenv::change_result;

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

// Separate from the synopsis because usage errors print only the short text.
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
    "  -s SIZE  image size in bytes (C notation: 0x1000 or 4096); the ENV-SIZE of the\n"
    "           copy in /etc/fw_env.config. print and verify default to the whole file.\n"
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

bool parse_number(const char* text, unsigned long max, unsigned long& out) {
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // Refuses text without digits and text with a tail such as "12k". The minus sign needs its own
  // test because strtoull accepts it and wraps the value around. On failure out stays as it was.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > max) return false;
  out = static_cast<unsigned long>(value);
  return true;
}

// Parses the options after the command; false after a message.
bool parse_options(int argc, char* argv[], options& o) {
  // Starts after the program name and the command.
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    const bool takes_value = std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "-f") == 0 ||
                             std::strcmp(arg, "-p") == 0 || std::strcmp(arg, "-o") == 0;
    // Checked once for all options with a value, so each ++i below stays inside argv.
    if (takes_value && i + 1 >= argc) return usage_error("%s needs a value", arg);
    unsigned long value = 0;
    if (std::strcmp(arg, "-r") == 0) {
      o.redundant = true;
    } else if (std::strcmp(arg, "-o") == 0) {
      o.output = argv[++i];
    } else if (std::strcmp(arg, "-s") == 0) {
      if (!parse_number(argv[++i], 0xFFFFFFFFUL, value)) {
        return usage_error("bad image size \"%s\"", argv[i]);
      }
      o.size = static_cast<std::uint32_t>(value);
      o.has_size = true;
    } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-p") == 0) {
      const bool flag = arg[1] == 'f';
      if (!parse_number(argv[++i], 0xFF, value)) {
        return usage_error("bad %s byte \"%s\"", flag ? "flag" : "pad", argv[i]);
      }
      (flag ? o.flag : o.pad) = static_cast<unsigned>(value);
      // Keeps an earlier true, so a -p after -f does not clear it.
      o.has_flag = o.has_flag || flag;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage_error("unknown option %s", arg);
    } else if (o.input == nullptr) {
      // A lone "-" also arrives here, since the option test above wants a second character; create
      // takes it as standard input.
      o.input = arg;
    } else {
      return usage_error("unexpected argument %s", arg);
    }
  }
  // Tested after the loop because -r may come after -f.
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

// A malloc'd byte buffer, freed with its owner.
struct buffer {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  buffer() = default;
  // Two owners would free the same bytes twice.
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer() { free(bytes); }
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

int create(const options& o) {
  if (!o.has_size || o.output == nullptr) {
    (void)usage_error("create needs -s SIZE and -o IMAGE");
    return 1;
  }
  const std::uint32_t header = header_size(o.redundant);
  // The area needs at least one byte for the NUL of an empty list, which also makes area[0] below
  // valid.
  if (o.size < header + 1) {
    (void)std::fprintf(stderr, "Error: an image of %lu bytes cannot hold a variable list\n",
                       static_cast<unsigned long>(o.size));
    return 1;
  }
  buffer image;
  image.bytes = static_cast<std::uint8_t*>(malloc(o.size));
  if (image.bytes == nullptr) {
    (void)std::fprintf(stderr, "Error: cannot allocate %lu bytes\n",
                       static_cast<unsigned long>(o.size));
    return 1;
  }
  image.size = o.size;
  const std::span<char> area(reinterpret_cast<char*>(image.bytes + header), o.size - header);
  // Padding comes first and the NUL after it. Without that NUL, a nonzero pad byte would look like
  // the start of an entry.
  std::memset(area.data(), static_cast<int>(o.pad), area.size());
  area[0] = '\0';  // an empty list

  const bool from_stdin = o.input == nullptr || std::strcmp(o.input, "-") == 0;
  const char* source = from_stdin ? "standard input" : o.input;
  FILE* in = from_stdin ? stdin : std::fopen(o.input, "r");
  if (in == nullptr) {
    (void)std::fprintf(stderr, "Error: cannot open %s: %s\n", o.input, std::strerror(errno));
    return 1;
  }
  // getline reuses and enlarges this one buffer, so it is freed once, after the loop.
  char* line = nullptr;
  std::size_t capacity = 0;
  std::size_t number = 0;
  bool ok = true;
  ssize_t length = 0;
  while (ok && (length = getline(&line, &capacity, in)) >= 0) {
    // Counted before any line is skipped, so messages give the line's true position in the text.
    ++number;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
      line[--length] = '\0';
    if (length == 0 || line[0] == '#') continue;
    // The code below treats the line as a C string, so everything after an inner NUL would be lost
    // without notice.
    if (std::memchr(line, '\0', static_cast<std::size_t>(length)) != nullptr) {
      (void)std::fprintf(stderr, "Error: %s line %zu: holds a NUL byte\n", source, number);
      ok = false;
      break;
    }
    ok = add_line(area, line, number, source, o.size);
  }
  if (ok && std::ferror(in) != 0) {
    (void)std::fprintf(stderr, "Error: cannot read %s: %s\n", source, std::strerror(errno));
    ok = false;
  }
  free(line);
  if (!from_stdin) (void)std::fclose(in);
  if (!ok) return 1;

  // The CRC must wait until the last change. It is taken over the whole area, padding included,
  // but not over the flag byte, so images that differ only in -f carry the same CRC.
  store_crc(image.bytes, bootenv::area_crc(area));
  if (o.redundant) image.bytes[bootenv::crc_size] = static_cast<std::uint8_t>(o.flag);

  // Opened only now, so bad input text leaves an existing output file untouched.
  FILE* out = std::fopen(o.output, "wb");
  if (out == nullptr) {
    (void)std::fprintf(stderr, "Error: cannot create %s: %s\n", o.output, std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(image.bytes, 1, image.size, out) == image.size;
  // fclose stands first so that it runs even after a short write. It can also be the first call to
  // report an error, because it flushes buffered data. In either case the incomplete file is
  // removed.
  if (std::fclose(out) != 0 || !written) {
    (void)std::fprintf(stderr, "Error: cannot write %s: %s\n", o.output, std::strerror(errno));
    (void)std::remove(o.output);
    return 1;
  }
  return 0;
}

// Reads SIZE bytes (or the whole file) of an image; false after a message.
bool read_image(const options& o, buffer& image) {
  if (o.input == nullptr) return usage_error("no image file given");
  FILE* in = std::fopen(o.input, "rb");
  if (in == nullptr) {
    (void)std::fprintf(stderr, "Error: cannot open %s: %s\n", o.input, std::strerror(errno));
    return false;
  }
  std::size_t want = o.size;
  // Without -s the length is found by seeking to the end, so the input must be seekable.
  if (!o.has_size) {
    long end = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) end = std::ftell(in);
    if (end < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
      (void)std::fprintf(stderr, "Error: cannot read %s: %s\n", o.input, std::strerror(errno));
      (void)std::fclose(in);
      return false;
    }
    want = static_cast<std::size_t>(end);
  }
  // malloc(0) may return null, so an empty file asks for one byte and null still means failure.
  // The length test below then refuses the empty file.
  image.bytes = static_cast<std::uint8_t*>(malloc(want == 0 ? 1 : want));
  if (image.bytes == nullptr) {
    (void)std::fprintf(stderr, "Error: cannot allocate %zu bytes\n", want);
    (void)std::fclose(in);
    return false;
  }
  // The size becomes the count really read, which the test below compares with the count wanted.
  image.size = std::fread(image.bytes, 1, want, in);
  const bool failed = std::ferror(in) != 0;
  (void)std::fclose(in);
  if (failed) {
    (void)std::fprintf(stderr, "Error: cannot read %s\n", o.input);
    return false;
  }
  const std::uint32_t header = header_size(o.redundant);
  // The first part catches a file shorter than -s asks for, the second a size too small for the
  // header and one byte of list, such as -s 2. Bytes beyond a given size are not read.
  if (image.size < want || image.size < header + 1) {
    (void)std::fprintf(stderr, "Error: %s is too short: %zu bytes, the image needs %zu\n", o.input,
                       image.size, want < header + 1 ? std::size_t{header + 1} : want);
    return false;
  }
  return true;
}

// print and verify share the reading, the CRC and the walk, and differ in what they output and in
// what counts as success.
int inspect(const options& o, bool print) {
  buffer image;
  if (!read_image(o, image)) return 1;
  const std::uint32_t header = header_size(o.redundant);
  const std::span<char> area(reinterpret_cast<char*>(image.bytes + header), image.size - header);
  const std::uint32_t stored = load_crc(image.bytes);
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
  // The walk is needed even when nothing is printed, because its end tells whether the list is
  // terminated.
  const bootenv::walk_result walked =
      bootenv::walk_list(area, 0, [print](const char* entry, std::size_t) {
        if (print) (void)std::printf("%s\n", entry);
        return false;
      });
  const bool terminated = walked.end != bootenv::walk_end::not_terminated;
  // A bad CRC does not make print fail; it shows only in the first status line, so the variables
  // of a damaged image can still be read out.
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

int main(int argc, char* argv[]) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "fw_envimage: no command given\n%s%s", synopsis, details);
    return 1;
  }
  // Help is recognised as the first word whatever follows it, while --version must be the only
  // argument.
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
  // Checked before the options, so a mistyped command is reported as such and not as a bad option.
  if (!known) {
    (void)usage_error("unknown command %s (create, print or verify)", o.command);
    return 1;
  }
  if (!parse_options(argc, argv, o)) return 1;
  if (std::strcmp(o.command, "create") == 0) return create(o);
  // Only print and verify are left at this point.
  return inspect(o, std::strcmp(o.command, "print") == 0);
}
