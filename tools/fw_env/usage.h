// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Help text shared by the environment tools.
#pragma once

#include <cstdio>
#include <cstring>

namespace fw_env_tool {

// Describes the configuration file once for both tools, which append it to their own help. They
// print it as a "%s" argument, not as the format, so a percent sign added here would need no
// doubling. In the NAND example the image fills one erase block of 0x20000 and BLOCKS is 3, which
// leaves the two spare blocks.
inline constexpr char config_help[] =
    "The copies of the environment are described in /etc/fw_env.config, one line\n"
    "per copy (one or two lines; '#' in the first column starts a comment):\n"
    "\n"
    "  DEVICE  OFFSET  ENV-SIZE  ERASE-SIZE  [BLOCKS]\n"
    "\n"
    "  DEVICE      MTD character device holding the copy, e.g. /dev/mtd1\n"
    "  OFFSET      hexadecimal byte position of the copy within the device\n"
    "  ENV-SIZE    hexadecimal size of the copy: CRC word, flag byte (two copies),\n"
    "              variables\n"
    "  ERASE-SIZE  hexadecimal size of one erase block of the device\n"
    "  BLOCKS      hexadecimal number of erase blocks reserved for the copy\n"
    "              (default 1; bad NAND blocks among them are skipped)\n"
    "\n"
    "Example, two copies on NOR:\n"
    "  /dev/mtd1  0x0  0x1000  0x10000\n"
    "  /dev/mtd2  0x0  0x1000  0x10000\n"
    "Example, two copies on NAND with two spare blocks each:\n"
    "  /dev/mtd3  0x0  0x20000  0x20000  3\n"
    "  /dev/mtd4  0x0  0x20000  0x20000  3\n"
    "\n"
    "With two copies every write goes to the copy that is not current; when no\n"
    "copy passes its CRC the built-in default environment is used.\n";

// True when the only argument asks for help.
inline bool wants_help(int argc, char* argv[]) {
  // The count is tested first, so argv[1] is read only when it exists. "-h" followed by another
  // argument is not a request for help.
  return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

}  // namespace fw_env_tool
