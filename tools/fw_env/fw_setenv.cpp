// fw_setenv: sets or deletes boot-loader environment variables.
#include <cstdio>

#include <cstring>

#include "fw_env.h"
#include "script.h"
#include "usage.h"

int main(int argc, char* argv[]) {
  if (argc <= 1 || fw_env_tool::wants_help(argc, argv)) {
    (void)std::fprintf(argc <= 1 ? stderr : stdout,
                       "Usage: fw_setenv NAME [VALUE...]\n"
                       "       fw_setenv -s SCRIPT\n"
                       "Sets NAME to the VALUE parts joined by single blanks, or deletes NAME\n"
                       "when no value is given, and writes the environment back to flash.\n"
                       "The variable serial# can be set once and never changed or deleted.\n"
                       "\n"
                       "With -s, applies every change in SCRIPT (- for standard input) and\n"
                       "writes the environment once; if any change is refused, nothing is\n"
                       "written. One change per line: NAME, blanks, VALUE (the rest of the\n"
                       "line, as it is) sets NAME; NAME alone deletes it. Empty lines and\n"
                       "lines whose first non-blank character is '#' are skipped.\n"
                       "\n"
                       "Exit status 0 when the environment was written, 1 otherwise.\n"
                       "\n"
                       "%s"
                       "\n"
                       "Examples:\n"
                       "  fw_setenv bootdelay 5\n"
                       "  fw_setenv bootcmd bootm 21400000\n"
                       "  fw_setenv bootargs\n"
                       "  printf 'bootdelay 5\\nipaddr 10.0.0.2\\nbootargs\\n' | fw_setenv -s -\n",
                       fw_env_tool::config_help);
    return argc <= 1 ? 1 : 0;
  }
  if (std::strcmp(argv[1], "-s") == 0) {
    if (argc != 3) {
      (void)std::fprintf(stderr, "Usage: fw_setenv -s SCRIPT\n");
      return 1;
    }
    return fw_env_tool::run_script(argv[2]);
  }
  return fw_setenv(argc, argv) == 0 ? 0 : 1;
}
