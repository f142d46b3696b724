// fw_setenv's script mode: one change per line, all applied in one write.
#pragma once

namespace fw_env_tool {

// Reads the script at `path` ("-" for standard input) and applies its changes with
// fw_setenv_batch. Returns the exit status: 0 when the environment was written (or the
// script holds no change), 1 otherwise, after one message per failure.
int run_script(const char* path);

}  // namespace fw_env_tool
