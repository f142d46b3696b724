// The configuration file, the device table and the layout of the image.
#include "env_state.h"

namespace bootenv {

// Module-wide state: constant-initialised, so nothing runs when the library is loaded.
constinit env_device device_table[2] = {};
constinit int redundant = 0;
constinit int current_copy = 0;
constinit const std::uint8_t active_flag = 1;
constinit const std::uint8_t obsolete_flag = 0;
constinit environment env_state = {};

}  // namespace bootenv
