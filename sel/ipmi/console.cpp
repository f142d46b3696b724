// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * The console channel: the system console device. It is usable when the device
 * can be opened for writing and is a character device; console_log writes one
 * formatted text to it. The device is opened without becoming the caller's
 * controlling terminal and without blocking, so a stalled serial console costs a
 * lost line, never a hung request; anything but a character device at the path (a
 * file, a FIFO, a symlink to either) is not a console and gets nothing. Nothing
 * here touches the IPMI device or the SEL.
 */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include "rlp_export.h"
#include "sel_management.h"
#include "unique_fd.h"

namespace {

constexpr char console_device[] = "/dev/console";

rlp::unique_fd open_console() {
  rlp::unique_fd console(
      ::open(console_device, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!console || fstat(console.get(), &status) != 0 || !S_ISCHR(status.st_mode)) return {};
  return rlp::unique_fd(console.release());
}

}  // namespace

extern "C" RLP_EXPORT int UtilChannelAccessAble(void) {
  return open_console() ? 1 : 0;
}

extern "C" RLP_EXPORT void console_log(const char* format, ...) {
  const rlp::unique_fd console = open_console();
  if (!console) return;
  va_list args;
  va_start(args, format);
  (void)vdprintf(console.get(), format, args);
  va_end(args);
}
