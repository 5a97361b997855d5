// The board's clock plan: MCK is the 18.432 MHz main oscillator, no PLL; every divider below
// gives its rate exactly (the TWI as near to 100 kHz as it gets from below).
#pragma once

#include <cstdint>

namespace zel::at91 {

inline constexpr std::uint32_t kMainClockHz = 18'432'000;
inline constexpr std::uint32_t kSlowClockHz = 32'768;

// Main oscillator start-up: OSCOUNT x 8 slow-clock cycles, about 15.6 ms, ample for a crystal.
inline constexpr std::uint32_t kOscillatorStartupCount = 64;

// Flash reads: each takes FWS + 1 cycles of MCK, which must last the flash's access time (the
// vendor's start-up code gives 7 cycles at 99.3 MHz, about 70 ns).
inline constexpr std::uint32_t kFlashAccessNs = 70;
inline constexpr std::uint32_t kNsPerSecond = 1'000'000'000;
inline constexpr std::uint32_t kFlashReadCycles = static_cast<std::uint32_t>(
    (std::uint64_t{kFlashAccessNs} * kMainClockHz + kNsPerSecond - 1) / kNsPerSecond);
inline constexpr std::uint32_t kFlashWaitStates = kFlashReadCycles - 1;
static_assert(kFlashWaitStates == 1);

inline constexpr std::uint32_t kConsoleBaud = 115'200;
inline constexpr std::uint32_t kDbguClockDivisor = kMainClockHz / (16 * kConsoleBaud);
static_assert(kDbguClockDivisor == 10 && kMainClockHz % (16 * kConsoleBaud) == 0);

// The PIT counts at MCK/16; a period of PIV + 1 counts is one millisecond.
inline constexpr std::uint32_t kPitCountsPerMillisecond = kMainClockHz / 16 / 1000;
inline constexpr std::uint32_t kPitPeriodValue = kPitCountsPerMillisecond - 1;
static_assert(kPitPeriodValue == 1151 && kMainClockHz % (16 * 1000) == 0);

// TWI: each clock half lasts (DIV x 2^CKDIV + 4) MCK cycles.
inline constexpr std::uint32_t kTwiBusHz = 100'000;
inline constexpr std::uint32_t kTwiClockDivider = 0;
inline constexpr std::uint32_t kTwiHalfPeriodDivider = 89;
inline constexpr std::uint32_t kTwiCyclesPerBit =
    2 * ((kTwiHalfPeriodDivider << kTwiClockDivider) + 4);
static_assert(kMainClockHz / kTwiCyclesPerBit <= kTwiBusHz &&
              kMainClockHz / (kTwiCyclesPerBit - 2) > kTwiBusHz);

}  // namespace zel::at91
