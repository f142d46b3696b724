// Script lines: "NAME VALUE" sets, "NAME" alone deletes, blank lines and lines whose
// first non-blank character is '#' are skipped.
#include "script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_env.h"

namespace fw_env_tool {

namespace {

// Turns a text script into an array of changes and applies them with a single fw_setenv_batch
// call. run_script reads line by line and passes each buffer to script::add, which keeps it, cuts
// it in place into name and value, and records pointers into it. The line buffers must therefore
// outlive the batch call, which the script object ensures by freeing them in its destructor.
// Nothing is applied until the whole script has been read without error.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The lines read so far (they own the text the changes point into) and the changes.
struct script {
  char** lines = nullptr;
  fw_env_change* changes = nullptr;
  std::size_t* line_numbers = nullptr;
  std::size_t line_count = 0;
  std::size_t change_count = 0;
  std::size_t capacity = 0;

  script() = default;
  // A copy would free the same lines and arrays a second time.
  script(const script&) = delete;
  script& operator=(const script&) = delete;
  ~script() {
    for (std::size_t i = 0; i < line_count; ++i) free(lines[i]);
    free(lines);
    free(changes);
    free(line_numbers);
  }

  bool grow() {
    const std::size_t wanted = capacity == 0 ? 16 : capacity * 2;
    // Each array that was moved is stored at once, even if a later realloc fails, so the
    // destructor frees live blocks. Capacity rises only when all three have grown.
    void* l = realloc(lines, wanted * sizeof *lines);
    if (l != nullptr) lines = static_cast<char**>(l);
    void* c = realloc(changes, wanted * sizeof *changes);
    if (c != nullptr) changes = static_cast<fw_env_change*>(c);
    void* n = realloc(line_numbers, wanted * sizeof *line_numbers);
    if (n != nullptr) line_numbers = static_cast<std::size_t*>(n);
    if (l == nullptr || c == nullptr || n == nullptr) return false;
    capacity = wanted;
    return true;
  }

  // Takes ownership of `line` and records its change, if it holds one.
  bool add(char* line, std::size_t number) {
    // One check covers all three arrays, since a line adds at most one change and change_count
    // never passes line_count.
    if (line_count == capacity && !grow()) {
      free(line);
      return false;
    }
    // Stored before parsing, so that skipped lines are freed too.
    lines[line_count++] = line;
    std::size_t end = std::strlen(line);
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
    char* name = line;
    while (is_blank(*name)) ++name;
    if (*name == '\0' || *name == '#') return true;
    char* rest = name;
    while (*rest != '\0' && !is_blank(*rest)) ++rest;
    const char* value = nullptr;
    if (*rest != '\0') {
      *rest++ = '\0';
      while (is_blank(*rest)) ++rest;
      // A name followed only by blanks keeps a null value and counts as a deletion, just like the
      // name alone.
      if (*rest != '\0') value = rest;
    }
    changes[change_count] = {name, value};
    line_numbers[change_count] = number;
    ++change_count;
    return true;
  }
};

}  // namespace

int run_script(const char* path) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  FILE* in = from_stdin ? stdin : std::fopen(path, "r");
  if (in == nullptr) {
    (void)std::fprintf(stderr, "Cannot open script %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  script s;
  bool ok = true;
  std::size_t number = 0;
  for (;;) {
    // A null pointer makes getline allocate a new buffer for each line, which add then owns.
    char* line = nullptr;
    std::size_t size = 0;
    if (getline(&line, &size, in) < 0) {
      free(line);
      break;
    }
    if (!s.add(line, ++number)) {
      (void)std::fprintf(stderr, "Cannot read script %s: %s\n", path, std::strerror(ENOMEM));
      ok = false;
      break;
    }
  }
  if (ok && std::ferror(in) != 0) {
    (void)std::fprintf(stderr, "Cannot read script %s: %s\n", path, std::strerror(errno));
    ok = false;
  }
  if (!from_stdin) (void)std::fclose(in);
  if (!ok) return 1;
  if (s.change_count == 0) return 0;

  // Starts one past the last index, so if the batch fails without naming a change, no line is
  // blamed below.
  std::size_t failed = s.change_count;
  if (fw_setenv_batch(s.changes, s.change_count, &failed) == 0) return 0;
  if (failed < s.change_count) {
    (void)std::fprintf(stderr, "Error: line %zu of %s refused, nothing written\n",
                       s.line_numbers[failed], from_stdin ? "standard input" : path);
  }
  return 1;
}

}  // namespace fw_env_tool
