// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared harness of the command fuzz targets: an input becomes a configuration, one or
// two environment images with valid CRCs (on NOR or NAND, with short and odd sizes), and
// the arguments of a command; the real exported commands then run on simulated flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzenv {

struct Case {
  std::vector<std::string> args;  // argv[1..]; argv[0] is added by the caller
  bool two_copies = false;
  bool nand = false;
  std::uint32_t offset = 0;      // of each image within its first erase block
  std::uint32_t image_size = 0;  // of both copies
};

// Builds the world for one input and loads it into the simulator; false for an input
// too short to describe a case.
bool prepare(const std::uint8_t* data, std::size_t size, Case& out);

// argv for a command: "fuzz", then the case's arguments, then a null.
std::vector<char*> argv_of(Case& c);

// True when both device files hold exactly what prepare wrote.
bool devices_unchanged(const Case& c);

// Traps unless every byte of the devices outside the copies' images is as prepared.
void check_outside_untouched(const Case& c);

}  // namespace fuzzenv
