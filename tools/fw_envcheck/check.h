// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The health check: the configuration against the devices, each copy, and what the next
// load and the next write will do, found through the environment module's own code.
#pragma once

#include <cstdint>

#include "report.h"

namespace envcheck {

// How far past its offset a copy's bytes are looked at for an environment of another
// size: the reserved range, but no more than this (the image tool's bound, above any
// environment a boot loader keeps).
inline constexpr std::uint32_t probe_limit = 0x1000000;
// The sizes tried there: every multiple of this (every power of two from it up among
// them), and the other copy's image size.
inline constexpr std::uint32_t probe_step = 0x400;

// Runs the check, reading and locking exactly as fw_printenv does; writes nothing.
void run_check(report& r);

}  // namespace envcheck
