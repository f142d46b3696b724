// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "env_entries.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "env_images.h"
#include "fw_env.h"

namespace envtest {

const char* entry_name(entry e) {
  static constexpr const char* names[] = {"fw_getenv",       "fw_printenv",      "fw_setenv",
                                          "fw_setenv_batch", "fw_printenv_tool", "fw_setenv_tool",
                                          "fw_setenv_script"};
  static_assert(std::size(names) == std::size(all_entries));
  return names[static_cast<int>(e)];
}

namespace {

// Calls a library entry point; fw_getenv's value goes to `value`, the batch's index to
// `failed`.
int invoke(entry e, const request& r, const char*& value, std::size_t& failed) {
  switch (e) {
    case entry::getenv:
      value = fw_getenv(r.get_name);
      return 0;
    case entry::printenv:
      return call(fw_printenv, r.print_args);
    case entry::setenv:
      if (r.change_name == nullptr) return call(fw_setenv, {});
      return call(fw_setenv, {r.change_name, r.change_value});
    case entry::batch: {
      const fw_env_change change = {r.change_name, r.change_value.c_str()};
      failed = 12345;
      return fw_setenv_batch(&change, r.change_name == nullptr ? 0 : 1, &failed);
    }
    default:
      return 99;
  }
}

// Every call counted on the simulated devices /dev/mtd0 and /dev/mtd1.
std::uint64_t calls_on_devices() {
  std::uint64_t n = 0;
  for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
    flashsim_counters c{};
    if (flashsim_get_counters(node, &c) != 0) continue;
    for (std::uint64_t calls : c.calls) n += calls;
  }
  return n;
}

}  // namespace

result run_library(entry e, const request& r) {
  result got;
  const char* value = nullptr;
  const std::uint64_t slept = flashsim_slept_ns();
  const Outcome o = run([&] { return invoke(e, r, value, got.failed); });
  got.rc = o.rc;
  got.err_no = o.err_no;
  got.out = o.out;
  got.err = o.err;
  if (value != nullptr) got.value = value;
  got.slept_ns = flashsim_slept_ns() - slept;
  return got;
}

result run_library_in_child(entry e, const request& r, double limit_seconds) {
  int report[2];
  if (pipe(report) != 0) return {};
  const rlp::test::ChildResult child = rlp::test::run_in_child(
      [&] {
        ::close(report[0]);
        flashsim_clear_counters();
        const std::uint64_t slept = flashsim_slept_ns();
        const char* value = nullptr;
        std::size_t failed = 0;
        errno = 0;
        const int rc = invoke(e, r, value, failed);  // its output: the child's captured stdio
        const int err_no = errno;
        std::ostringstream line;
        line << rc << ' ' << err_no << ' ' << failed << ' ' << flashsim_slept_ns() - slept << ' '
             << calls_on_devices() << ' ' << (value != nullptr ? 1 : 0) << ' '
             << (value != nullptr ? value : "");
        const std::string text = line.str();
        (void)::write(report[1], text.data(), text.size());
        ::close(report[1]);
        return 0;
      },
      limit_seconds);
  ::close(report[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);

  result got;
  got.timed_out = child.timed_out;
  got.seconds = child.seconds;
  got.out = child.out;
  got.err = child.err;
  std::istringstream in(text);
  int has_value = 0;
  if (!(in >> got.rc >> got.err_no >> got.failed >> got.slept_ns >> got.device_calls >>
        has_value)) {
    got.rc = -99;  // the child reported nothing: it crashed or was killed
    return got;
  }
  if (has_value != 0) {
    in.get();  // the blank before the value
    got.value = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return got;
}

namespace {

// From a tool's counters file: the virtual clock's figure, and every call on a device.
void read_counters(const std::string& counters, result& got) {
  if (!rlp::test::file_exists(counters)) return;
  static constexpr const char* ops[] = {"open",     "close",      "lseek",          "read",
                                        "write",    "MEMGETINFO", "MEMGETBADBLOCK", "MEMUNLOCK",
                                        "MEMERASE", "MEMLOCK",    "flock"};
  std::istringstream in(rlp::test::read_text(counters));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;  // the node, or "clock"
    while (words >> word) {
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = word.substr(0, equals);
      const std::uint64_t value = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
      if (key == "slept_ns") got.slept_ns = value;
      for (const char* op : ops) {
        if (key == op) got.device_calls += value;
      }
    }
  }
}

}  // namespace

result run_tool(entry e, const request& r, const tool_paths& tools, const rlp::test::World& world,
                const std::string& scratch, double limit_seconds) {
  const std::string counters = scratch + "/counters.txt";
  std::remove(counters.c_str());
  rlp::test::World described = world;
  described.directive("counters " + counters);
  const std::string description = scratch + "/flashsim.desc";
  rlp::test::write_file(description, described.text());
  std::vector<std::string> args = {"sh", tools.flashsim_run, description, "--"};
  if (e == entry::printenv_tool) {
    args.emplace_back(tools.printenv);
    args.insert(args.end(), r.print_args.begin(), r.print_args.end());
  } else {
    args.emplace_back(tools.setenv);
    if (e == entry::script_tool) {
      const std::string script = scratch + "/changes.txt";
      rlp::test::write_file(script, std::string(r.change_name) + " " + r.change_value + "\n");
      args.emplace_back("-s");
      args.push_back(script);
    } else {
      args.emplace_back(r.change_name);
      args.push_back(r.change_value);
    }
  }
  const rlp::test::ChildResult child = rlp::test::run_in_child(
      [&] {
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (std::strlen(tools.emulator) > 0) setenv("FLASHSIM_EMULATOR", tools.emulator, 1);
        execv("/bin/sh", argv.data());
        return 127;
      },
      limit_seconds);
  result got;
  got.rc = child.exited ? child.exit_code : -1;
  got.out = child.out;
  got.err = child.err;
  got.timed_out = child.timed_out;
  got.seconds = child.seconds;
  read_counters(counters, got);
  return got;
}

}  // namespace envtest
