// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "sel_control.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sel_standin {
namespace {

// The stand-in has no default directory, and neither has its control.
std::filesystem::path state_dir() {
  const char* dir = std::getenv("RLP_SEL_STATE_DIR");
  if (dir == nullptr || dir[0] == '\0') {
    (void)std::fputs("sel_control: RLP_SEL_STATE_DIR is not set (call use_state_dir first)\n",
                     stderr);
    std::abort();
  }
  return dir;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void use_state_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Writable by its owner alone, whatever the umask: the stand-in refuses anything else.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  setenv("RLP_SEL_STATE_DIR", dir.c_str(), 1);
}

void write_state(const standin_state& state) {
  std::ofstream out(state_dir() / "state", std::ios::trunc);
  out << "max_records=" << state.max_records << "\ncurrent_records=" << state.current_records
      << "\nlog_enabled=" << state.log_enabled << "\ninit_result=" << state.init_result
      << "\nchannel_access=" << state.channel_access << "\n";
}

standin_state read_state() {
  standin_state state;
  std::istringstream lines(read_file(state_dir() / "state"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int64_t value = std::strtoll(line.c_str() + equals + 1, nullptr, 0);
    if (key == "max_records") state.max_records = value;
    if (key == "current_records") state.current_records = value;
    if (key == "log_enabled") state.log_enabled = value;
    if (key == "init_result") state.init_result = value;
    if (key == "channel_access") state.channel_access = value;
  }
  return state;
}

std::vector<std::string> calls() {
  std::vector<std::string> result;
  std::istringstream lines(read_file(state_dir() / "calls"));
  std::string line;
  while (std::getline(lines, line)) result.push_back(line);
  return result;
}

int call_count(const std::string& function) {
  int count = 0;
  for (const auto& call : calls()) {
    if (call.substr(0, call.find(' ')) == function) ++count;
  }
  return count;
}

std::string console_output() {
  return read_file(state_dir() / "console");
}

}  // namespace sel_standin
