// AT91SAM9XE512 peripheral registers and bits, by their datasheet names. Addresses of
// peripherals are bases; registers are offsets from their peripheral's base.
#pragma once

#include <cstdint>

namespace zel::at91 {

// Peripheral identifiers: bit numbers in PMC_PCER.
inline constexpr std::uint32_t ID_SYSC = 1;
inline constexpr std::uint32_t ID_PIOA = 2;
inline constexpr std::uint32_t ID_PIOB = 3;
inline constexpr std::uint32_t ID_PIOC = 4;
// The same number is the source's bit in AIC_IECR and, times 4, its place in the AIC tables: mode
// at 0x02C, vector at 0x0AC.
inline constexpr std::uint32_t ID_TWI = 11;

// Power management controller and clock generator.
inline constexpr std::uintptr_t PMC_BASE = 0xFFFF'FC00;
// Ones switch clocks on and zeros change nothing, so a driver enables its own peripheral without
// reading first.
inline constexpr std::uintptr_t PMC_PCER = 0x10;
inline constexpr std::uintptr_t CKGR_MOR = 0x20;
inline constexpr std::uintptr_t CKGR_MCFR = 0x24;
inline constexpr std::uintptr_t CKGR_PLLAR = 0x28;
inline constexpr std::uintptr_t PMC_MCKR = 0x30;
inline constexpr std::uintptr_t PMC_SR = 0x68;

inline constexpr std::uint32_t CKGR_MOR_MOSCEN = 1u << 0;
inline constexpr std::uint32_t CKGR_MOR_OSCOUNT_SHIFT = 8;
// A start-up count of 64 becomes 0x4000 here, so with MOSCEN the word written is 0x4001.
inline constexpr std::uint32_t CKGR_MOR_OSCOUNT_MASK = 0xFFu << CKGR_MOR_OSCOUNT_SHIFT;

inline constexpr std::uint32_t PMC_MCKR_CSS_MASK = 3u << 0;
inline constexpr std::uint32_t PMC_MCKR_CSS_SLOW = 0u << 0;
inline constexpr std::uint32_t PMC_MCKR_CSS_MAIN = 1u << 0;
inline constexpr std::uint32_t PMC_MCKR_CSS_PLLA = 2u << 0;
inline constexpr std::uint32_t PMC_MCKR_PRES_MASK = 7u << 2;
inline constexpr std::uint32_t PMC_MCKR_MDIV_MASK = 3u << 8;

// Set once the start-up count has run out; selecting the main oscillator earlier would clock the
// chip from an unsettled source.
inline constexpr std::uint32_t PMC_SR_MOSCS = 1u << 0;
inline constexpr std::uint32_t PMC_SR_LOCKA = 1u << 1;
inline constexpr std::uint32_t PMC_SR_MCKRDY = 1u << 3;

// Advanced interrupt controller: SMR(n) and SVR(n) are per source, n x 4 apart.
inline constexpr std::uintptr_t AIC_BASE = 0xFFFF'F000;
inline constexpr std::uintptr_t AIC_SMR = 0x000;
inline constexpr std::uintptr_t AIC_SVR = 0x080;
// Reading it is not passive: it returns the vector and marks the interrupt as taken, which a write
// to EOICR must end, or sources of equal and lower priority stay blocked.
inline constexpr std::uintptr_t AIC_IVR = 0x100;
inline constexpr std::uintptr_t AIC_IECR = 0x120;
inline constexpr std::uintptr_t AIC_IDCR = 0x124;
inline constexpr std::uintptr_t AIC_EOICR = 0x130;
// Holds the vector that IVR returns when the request has gone by the time it is read, as a
// level-sensitive source's can.
inline constexpr std::uintptr_t AIC_SPU = 0x134;

inline constexpr std::uint32_t AIC_SMR_PRIOR_MASK = 7u << 0;
inline constexpr std::uint32_t AIC_SMR_SRCTYPE_LEVEL = 0u << 5;  // internal source

// Embedded flash controller.
inline constexpr std::uintptr_t EEFC_BASE = 0xFFFF'FA00;
inline constexpr std::uintptr_t EEFC_FMR = 0x00;
inline constexpr std::uint32_t EEFC_FMR_FWS_SHIFT = 8;
// Four bits, 0 to 15 wait states; one wait state is written as 0x100 and makes a read last two
// cycles.
inline constexpr std::uint32_t EEFC_FMR_FWS_MASK = 0xFu << EEFC_FMR_FWS_SHIFT;

// Watchdog timer.
inline constexpr std::uintptr_t WDT_BASE = 0xFFFF'FD40;
// Writable once after a reset: the first write settles the watchdog's mode, and later ones have no
// effect until the next reset.
inline constexpr std::uintptr_t WDT_MR = 0x04;
inline constexpr std::uint32_t WDT_MR_WDDIS = 1u << 15;

// Reset controller.
inline constexpr std::uintptr_t RSTC_BASE = 0xFFFF'FD00;
inline constexpr std::uintptr_t RSTC_CR = 0x00;
inline constexpr std::uint32_t RSTC_CR_PROCRST = 1u << 0;
inline constexpr std::uint32_t RSTC_CR_PERRST = 1u << 2;
// Must be in the same write as the reset bits; the controller ignores a write without it.
inline constexpr std::uint32_t RSTC_CR_KEY = 0xA5u << 24;

// Parallel I/O controllers.
inline constexpr std::uintptr_t PIOA_BASE = 0xFFFF'F400;
inline constexpr std::uintptr_t PIOB_BASE = 0xFFFF'F600;
inline constexpr std::uintptr_t PIO_PER = 0x00;
inline constexpr std::uintptr_t PIO_PDR = 0x04;
inline constexpr std::uintptr_t PIO_OER = 0x10;
// SODR and CODR act on the one bits alone, so clearBus moves SCL without disturbing SDA. On a pin
// set in MDER, a one here releases the wire instead of driving it high.
inline constexpr std::uintptr_t PIO_SODR = 0x30;
inline constexpr std::uintptr_t PIO_CODR = 0x34;
inline constexpr std::uintptr_t PIO_MDER = 0x50;
inline constexpr std::uintptr_t PIO_PUDR = 0x60;
// Written before PDR, so that a pin leaving the PIO goes straight to peripheral A.
inline constexpr std::uintptr_t PIO_ASR = 0x70;

inline constexpr std::uint32_t PIN_DBGU_DRXD = 1u << 14;  // PB14, peripheral A
inline constexpr std::uint32_t PIN_DBGU_DTXD = 1u << 15;  // PB15, peripheral A
inline constexpr std::uint32_t PIN_TWI_TWD = 1u << 23;    // PA23, peripheral A
inline constexpr std::uint32_t PIN_TWI_TWCK = 1u << 24;   // PA24, peripheral A

// Debug unit.
inline constexpr std::uintptr_t DBGU_BASE = 0xFFFF'F200;
inline constexpr std::uintptr_t DBGU_CR = 0x00;
inline constexpr std::uintptr_t DBGU_MR = 0x04;
// Ones enable and zeros leave the rest alone, so queueByte adds TXRDY without losing RXRDY; IDR
// masks in the same way.
inline constexpr std::uintptr_t DBGU_IER = 0x08;
inline constexpr std::uintptr_t DBGU_IDR = 0x0C;
inline constexpr std::uintptr_t DBGU_IMR = 0x10;
inline constexpr std::uintptr_t DBGU_SR = 0x14;
// Reading it clears RXRDY. Left unread, the byte would keep the level-sensitive interrupt
// asserted.
inline constexpr std::uintptr_t DBGU_RHR = 0x18;
inline constexpr std::uintptr_t DBGU_THR = 0x1C;
inline constexpr std::uintptr_t DBGU_BRGR = 0x20;

inline constexpr std::uint32_t DBGU_CR_RSTRX = 1u << 2;
inline constexpr std::uint32_t DBGU_CR_RSTTX = 1u << 3;
inline constexpr std::uint32_t DBGU_CR_RXEN = 1u << 4;
// A disable bit wins over its enable bit in the same write, so setUpConsole enables both
// directions in a later one.
inline constexpr std::uint32_t DBGU_CR_RXDIS = 1u << 5;
inline constexpr std::uint32_t DBGU_CR_TXEN = 1u << 6;
inline constexpr std::uint32_t DBGU_CR_TXDIS = 1u << 7;
// Clears the overrun, framing and parity flags, which reading SR leaves set.
inline constexpr std::uint32_t DBGU_CR_RSTSTA = 1u << 8;

inline constexpr std::uint32_t DBGU_MR_PAR_SHIFT = 9;
inline constexpr std::uint32_t DBGU_MR_PAR_NONE = 4u << DBGU_MR_PAR_SHIFT;
inline constexpr std::uint32_t DBGU_MR_CHMODE_SHIFT = 14;
inline constexpr std::uint32_t DBGU_MR_CHMODE_NORMAL = 0u << DBGU_MR_CHMODE_SHIFT;

inline constexpr std::uint32_t DBGU_SR_RXRDY = 1u << 0;
// Stays set as long as the holding register is empty, so its interrupt must be masked when there
// is nothing to send, or it would fire without end.
inline constexpr std::uint32_t DBGU_SR_TXRDY = 1u << 1;
inline constexpr std::uint32_t DBGU_SR_OVRE = 1u << 5;
inline constexpr std::uint32_t DBGU_SR_FRAME = 1u << 6;
inline constexpr std::uint32_t DBGU_SR_PARE = 1u << 7;
inline constexpr std::uint32_t DBGU_SR_TXEMPTY = 1u << 9;

inline constexpr std::uint32_t DBGU_RHR_RXCHR_MASK = 0xFFu;
// The baud rate is MCK / (16 x CD): 18,432,000 / (16 x 10) = 115,200.
inline constexpr std::uint32_t DBGU_BRGR_CD_MASK = 0xFFFFu;

// Periodic interval timer.
inline constexpr std::uintptr_t PIT_BASE = 0xFFFF'FD30;
inline constexpr std::uintptr_t PIT_MR = 0x00;
inline constexpr std::uintptr_t PIT_SR = 0x04;
// Reading it clears PITS and the period count together; PIIR shows the same value and clears
// neither.
inline constexpr std::uintptr_t PIT_PIVR = 0x08;
inline constexpr std::uintptr_t PIT_PIIR = 0x0C;

// Twenty bits. The period is PIV + 1 counts, so at 1152 counts per millisecond the longest is
// about 910 ms.
inline constexpr std::uint32_t PIT_MR_PIV_MASK = 0xF'FFFFu;
inline constexpr std::uint32_t PIT_MR_PITEN = 1u << 24;
inline constexpr std::uint32_t PIT_MR_PITIEN = 1u << 25;
inline constexpr std::uint32_t PIT_SR_PITS = 1u << 0;
inline constexpr std::uint32_t PIT_PIVR_CPIV_MASK = 0xF'FFFFu;
inline constexpr std::uint32_t PIT_PIVR_PICNT_SHIFT = 20;
// Periods elapsed since PIVR was last read, above the running count: 0x0030047F means 3 whole
// periods and 1151 counts. Twelve bits hold up to 4095 periods.
inline constexpr std::uint32_t PIT_PIVR_PICNT_MASK = 0xFFFu << PIT_PIVR_PICNT_SHIFT;

// Two-wire interface.
inline constexpr std::uintptr_t TWI_BASE = 0xFFFA'C000;
inline constexpr std::uintptr_t TWI_CR = 0x00;
inline constexpr std::uintptr_t TWI_MMR = 0x04;
inline constexpr std::uintptr_t TWI_IADR = 0x0C;
inline constexpr std::uintptr_t TWI_CWGR = 0x10;
inline constexpr std::uintptr_t TWI_SR = 0x20;
inline constexpr std::uintptr_t TWI_IER = 0x24;
inline constexpr std::uintptr_t TWI_IDR = 0x28;
inline constexpr std::uintptr_t TWI_IMR = 0x2C;
inline constexpr std::uintptr_t TWI_RHR = 0x30;
inline constexpr std::uintptr_t TWI_THR = 0x34;

inline constexpr std::uint32_t TWI_CR_START = 1u << 0;
// On a read it must be set before the last byte is complete, or the controller acknowledges that
// byte and fetches another.
inline constexpr std::uint32_t TWI_CR_STOP = 1u << 1;
inline constexpr std::uint32_t TWI_CR_MSEN = 1u << 2;
inline constexpr std::uint32_t TWI_CR_MSDIS = 1u << 3;
inline constexpr std::uint32_t TWI_CR_SVDIS = 1u << 5;
// Returns the controller's registers to their reset values, so configure sets master mode and the
// clock again after it.
inline constexpr std::uint32_t TWI_CR_SWRST = 1u << 7;

inline constexpr std::uint32_t TWI_MMR_IADRSZ_SHIFT = 8;
// The number of internal address bytes, 0 to 3. Register bytes 0x12 and 0x34 give IADR 0x1234 and
// 0x200 in this field.
inline constexpr std::uint32_t TWI_MMR_IADRSZ_MASK = 3u << TWI_MMR_IADRSZ_SHIFT;
inline constexpr std::uint32_t TWI_MMR_MREAD = 1u << 12;
inline constexpr std::uint32_t TWI_MMR_DADR_SHIFT = 16;
// Takes the bare 7-bit address, the direction being MREAD's: slave 0x51 becomes 0x510000.
inline constexpr std::uint32_t TWI_MMR_DADR_MASK = 0x7Fu << TWI_MMR_DADR_SHIFT;

inline constexpr std::uint32_t TWI_IADR_MASK = 0xFF'FFFFu;

inline constexpr std::uint32_t TWI_CWGR_CLDIV_SHIFT = 0;
inline constexpr std::uint32_t TWI_CWGR_CHDIV_SHIFT = 8;
// With both dividers 89 and CKDIV 0 the word is 0x5959: each half lasts 93 cycles, a bit 186, and
// the bus runs at about 99.1 kHz.
inline constexpr std::uint32_t TWI_CWGR_CKDIV_SHIFT = 16;

// Also set while the controller is idle, so its interrupt is enabled only after a transfer has
// started; otherwise the old state would pass for the end.
inline constexpr std::uint32_t TWI_SR_TXCOMP = 1u << 0;
inline constexpr std::uint32_t TWI_SR_RXRDY = 1u << 1;
inline constexpr std::uint32_t TWI_SR_TXRDY = 1u << 2;
inline constexpr std::uint32_t TWI_SR_NACK = 1u << 8;

inline constexpr std::uint32_t TWI_RHR_RXDATA_MASK = 0xFFu;

}  // namespace zel::at91
