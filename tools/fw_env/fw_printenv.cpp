// fw_printenv: prints boot-loader environment variables.
#include <cstdio>

#include "fw_env.h"
#include "usage.h"

int main(int argc, char* argv[]) {
  if (fw_env_tool::wants_help(argc, argv)) {
    (void)std::printf(
        "Usage: fw_printenv [NAME...]\n"
        "       fw_printenv -n NAME\n"
        "Prints every variable of the boot loader's environment, or the named ones\n"
        "as NAME=VALUE; with -n the value of the one named variable alone.\n"
        "Exit status 0 on success, 1 on any failure or undefined name.\n"
        "\n"
        "%s"
        "\n"
        "Examples:\n"
        "  fw_printenv\n"
        "  fw_printenv bootcmd ipaddr\n"
        "  fw_printenv -n ethaddr\n",
        fw_env_tool::config_help);
    return 0;
  }
  return fw_printenv(argc, argv) == 0 ? 0 : 1;
}
