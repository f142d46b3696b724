// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "tool_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace fuzzio {

namespace {

// Empty until the first work_file call, which takes that as the sign that the directory has yet to
// be made.
std::string g_dir;

void remove_work_dir() {
  if (DIR* dir = opendir(g_dir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') (void)unlink((g_dir + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
  (void)rmdir(g_dir.c_str());
}

// A stdio stream that appends to a string: the stream is made once, its text cleared per run.
ssize_t append(void* cookie, const char* bytes, std::size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

Printed g_printed;
std::FILE* g_streams[2] = {nullptr, nullptr};
std::FILE* g_saved[2] = {nullptr, nullptr};

// The stream is unbuffered, so each print reaches the string at once and capture_end can read the
// text without a flush.
std::FILE* string_stream(std::string* into) {
  std::FILE* f = fopencookie(into, "w", cookie_io_functions_t{nullptr, append, nullptr, nullptr});
  if (f == nullptr) std::abort();
  (void)setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// Shared with the writer thread: from pthread_create until the join in finish_stdin, bytes and
// write_end must stay as they are.
struct Feed {
  std::string bytes;
  int write_end = -1;
  int saved_stdin = -1;
  pthread_t writer{};
  bool running = false;
};
Feed g_feed;

// Runs on its own thread because a pipe holds a limited amount: a script of 1 MiB would block a
// write made by the thread that is to read it later. A write may take only part of the bytes, so
// done moves on by what was taken. Closing the write end is what gives the reader its end of file.
void* write_all(void*) {
  for (std::size_t done = 0; done < g_feed.bytes.size();) {
    const ssize_t wrote =
        write(g_feed.write_end, g_feed.bytes.data() + done, g_feed.bytes.size() - done);
    if (wrote <= 0) break;  // EPIPE: the reader has stopped
    done += static_cast<std::size_t>(wrote);
  }
  (void)close(g_feed.write_end);
  return nullptr;
}

}  // namespace

std::string work_file(const char* name) {
  if (g_dir.empty()) {
    const char* base = std::getenv("RLP_TEST_TMP");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/fuzztool.XXXXXX";
    // mkdtemp puts the final name into tmpl in place.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    g_dir = tmpl;
    std::atexit(remove_work_dir);
  }
  return g_dir + "/" + name;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::abort();
  }
  // Buffered bytes may reach the file only here, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) std::abort();
}

bool read_file(const std::string& path, std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void capture_begin() {
  if (g_streams[0] == nullptr) {
    g_streams[0] = string_stream(&g_printed.out);
    g_streams[1] = string_stream(&g_printed.err);
  }
  g_printed.out.clear();
  g_printed.err.clear();
  g_saved[0] = stdout;
  g_saved[1] = stderr;
  stdout = g_streams[0];
  stderr = g_streams[1];
}

// The reference is to the shared buffers, which the next capture_begin clears: copy the result to
// keep it longer.
const Printed& capture_end() {
  stdout = g_saved[0];
  stderr = g_saved[1];
  return g_printed;
}

void feed_stdin(std::string_view bytes) {
  // With its default action, SIGPIPE would end the process when the reader stops early; ignored,
  // write fails instead and write_all leaves its loop.
  static const bool once = [] {
    (void)std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  g_feed.bytes.assign(bytes);
  g_feed.write_end = ends[1];
  g_feed.saved_stdin = dup(STDIN_FILENO);
  // Once ends[0] is closed below, descriptor 0 is the pipe's only read end here, so putting the
  // old input back over it releases a blocked writer.
  if (g_feed.saved_stdin < 0 || dup2(ends[0], STDIN_FILENO) < 0) std::abort();
  (void)close(ends[0]);
  if (pthread_create(&g_feed.writer, nullptr, write_all, nullptr) != 0) std::abort();
  g_feed.running = true;
}

// Does nothing without a feed, so callers may call it after file runs too. The old input must go
// back before the join, or a writer waiting on a full pipe would never finish.
void finish_stdin() {
  if (!g_feed.running) return;
  // Closing the read end ends a writer that still waits for room in the pipe.
  if (dup2(g_feed.saved_stdin, STDIN_FILENO) < 0) std::abort();
  (void)close(g_feed.saved_stdin);
  (void)pthread_join(g_feed.writer, nullptr);
  g_feed.running = false;
}

}  // namespace fuzzio
