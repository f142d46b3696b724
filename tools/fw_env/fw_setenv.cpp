// fw_setenv: sets or deletes one boot-loader environment variable.
#include <cstdio>

#include "fw_env.h"
#include "usage.h"

int main(int argc, char* argv[]) {
  if (argc <= 1 || fw_env_tool::wants_help(argc, argv)) {
    (void)std::fprintf(argc <= 1 ? stderr : stdout,
                       "Usage: fw_setenv NAME [VALUE...]\n"
                       "Sets NAME to the VALUE parts joined by single blanks, or deletes NAME\n"
                       "when no value is given, and writes the environment back to flash.\n"
                       "The variable serial# can be set once and never changed or deleted.\n"
                       "Exit status 0 when the environment was written, 1 otherwise.\n"
                       "\n"
                       "%s"
                       "\n"
                       "Examples:\n"
                       "  fw_setenv bootdelay 5\n"
                       "  fw_setenv bootcmd bootm 21400000\n"
                       "  fw_setenv bootargs\n",
                       fw_env_tool::config_help);
    return argc <= 1 ? 1 : 0;
  }
  return fw_setenv(argc, argv) == 0 ? 0 : 1;
}
