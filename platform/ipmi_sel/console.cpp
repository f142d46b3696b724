/*
 * The console channel: the system console device. It is usable when the device
 * can be opened for writing; console_log writes one formatted text to it. The
 * device is opened without becoming the caller's controlling terminal and
 * without blocking, so a stalled serial console costs a lost line, never a hung
 * request. Nothing here touches the IPMI device or the SEL.
 */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>

#include "sel_export.h"
#include "sel_management.h"
#include "unique_fd.h"

namespace {

constexpr char kConsoleDevice[] = "/dev/console";

ipmi_sel::UniqueFd open_console() {
  return ipmi_sel::UniqueFd(
      ::open(kConsoleDevice, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

IPMI_SEL_EXPORT int UtilChannelAccessAble(void) {
  return open_console() ? 1 : 0;
}

IPMI_SEL_EXPORT void console_log(const char* format, ...) {
  const ipmi_sel::UniqueFd console = open_console();
  if (!console) return;
  va_list args;
  va_start(args, format);
  (void)vdprintf(console.get(), format, args);
  va_end(args);
}
