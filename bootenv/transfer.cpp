#include "env_state.h"
