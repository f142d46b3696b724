// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "fw_envimage.h"

int main(int argc, char* argv[]) {
  return fw_envimage_tool::run(argc, argv);
}
