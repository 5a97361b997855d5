/* Probe board support, written from the board's datasheet facts like the firmware's own. */
#include "probe.h"

/* Drives the board by polling alone: the clock, the debug console, a 1 ms timer and the TWI,
   through fixed register addresses. board_init has to come first, since the baud rate, the timer
   period and the bus clock are all worked out for the master clock it selects, and twi_init has to
   precede the transfers. Sending and receiving share one ring: put_char stores what arrives while
   it waits, and get_char hands that out in order. No wait here has a time limit. */
#define EEFC_FMR 0xFFFFFA00u
#define WDT_MR 0xFFFFFD44u
#define WDDIS (1u << 15)
#define PMC_PCER 0xFFFFFC10u
#define CKGR_MOR 0xFFFFFC20u
#define PMC_MCKR 0xFFFFFC30u
#define PMC_SR 0xFFFFFC68u
#define MOSCS (1u << 0)
#define MCKRDY (1u << 3)
#define PIOA 0xFFFFF400u
#define PIOB 0xFFFFF600u
#define PIO_PDR 0x04u
#define PIO_MDER 0x50u
#define DBGU_CR 0xFFFFF200u
#define DBGU_MR 0xFFFFF204u
#define DBGU_SR 0xFFFFF214u
#define DBGU_RHR 0xFFFFF218u
#define DBGU_THR 0xFFFFF21Cu
#define DBGU_BRGR 0xFFFFF220u
#define RXRDY (1u << 0)
#define TXRDY (1u << 1)
#define PIT_MR 0xFFFFFD30u
#define PIT_PIVR 0xFFFFFD38u
#define PITEN (1u << 24)
#define TWI_CR 0xFFFAC000u
#define TWI_MMR 0xFFFAC004u
#define TWI_IADR 0xFFFAC00Cu
#define TWI_CWGR 0xFFFAC010u
#define TWI_SR 0xFFFAC020u
#define TWI_RHR 0xFFFAC030u
#define TWI_THR 0xFFFAC034u
#define TWI_START (1u << 0)
#define TWI_STOP (1u << 1)
#define TWI_MSEN (1u << 2)
#define TWI_SVDIS (1u << 5)
#define TWI_SWRST (1u << 7)
#define TWI_MREAD (1u << 12)
#define TXCOMP (1u << 0)
#define TWI_RXRDY (1u << 1)
#define TWI_TXRDY (1u << 2)
#define NACK (1u << 8)

void board_init(void) {
#ifndef PROBE_KEEP_WATCHDOG
    /* Comes first because the mode register takes one write after reset. With PROBE_KEEP_WATCHDOG
       the reset mode stays, in which the watchdog runs. */
    REG(WDT_MR) = WDDIS;
#endif
    /* The oscillator must report itself stable before the master clock is switched to it below. */
    REG(CKGR_MOR) = (0x40u << 8) | 1u;
    while ((REG(PMC_SR) & MOSCS) == 0) {
    }
    /* Set while the core still runs on the slow clock, so the flash is never read too fast after
       the switch. */
    REG(EEFC_FMR) = 1u << 8; /* one wait state: 2 cycles of 54 ns for the 70 ns flash */
    REG(PMC_MCKR) = 1u;
    while ((REG(PMC_SR) & MCKRDY) == 0) {
    }
    /* Peripheral A is the pins' selection after reset: PIO_ASR is not needed. */
    REG(PIOB + PIO_PDR) = (1u << 14) | (1u << 15);
    /* Resets both directions and holds them disabled while parity and baud rate are set. */
    REG(DBGU_CR) = (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7);
    REG(DBGU_MR) = 4u << 9;
    /* 18.432 MHz / (16 * 10) = 115200 baud. */
    REG(DBGU_BRGR) = 10u;
    REG(DBGU_CR) = 1u << 6; /* the receiver waits for console_listen */
    /* The timer counts MCK/16 from 0 to 1151, so a period is 1152 counts, or 1 ms. */
    REG(PIT_MR) = 1151u | PITEN;
}

void console_listen(void) { REG(DBGU_CR) = 1u << 4; }

/* Bytes taken from the receiver while the probe waits to send: at the line rate the next byte
   comes one character time after the previous one, whether or not the probe is reading. */
#define RECEIVED_SIZE 64u
static uint8_t received[RECEIVED_SIZE];
/* Both indexes run freely and are reduced modulo the size only on access. Their unsigned
   difference is the number of bytes held, even across a wrap, because 64 divides 2^32. */
static uint32_t received_in;
static uint32_t received_out;

/* Takes the status its caller has already read. A byte that finds the ring full is still read from
   the receiver, then dropped, so the oldest 64 are kept. */
static void keep_received(uint32_t status) {
    if ((status & RXRDY) != 0) {
        const uint8_t byte = (uint8_t)REG(DBGU_RHR);
        if (received_in - received_out < RECEIVED_SIZE) {
            received[received_in++ % RECEIVED_SIZE] = byte;
        }
    }
}

void put_char(int c) {
    uint32_t status;
    while (((status = REG(DBGU_SR)) & TXRDY) == 0) {
        keep_received(status);
    }
    REG(DBGU_THR) = (uint32_t)c & 0xFFu;
}

void put_text(const char* text) {
    while (*text != 0) {
        put_char(*text++);
    }
}

/* Only the low eight bits count, so put_hex32 can pass its shifted value unmasked: 0x11223344 goes
   out as 11, 22, 33, 44. */
void put_hex8(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    put_char(digits[(value >> 4) & 0xFu]);
    put_char(digits[value & 0xFu]);
}

void put_hex32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        put_hex8(value >> shift);
    }
}

/* Bytes stored during earlier sends come out before the receiver is polled again, which keeps them
   in order of arrival. */
int get_char(void) {
    while (received_in == received_out) {
        keep_received(REG(DBGU_SR));
    }
    return received[received_out++ % RECEIVED_SIZE];
}

/* Reading PIT_PIVR clears its period count in the top 12 bits. The first read discards periods
   already past, and each later one adds those since the previous read. The first period counted
   may be partly over, so the wait can end up to 1 ms early. */
void sleep_ms(uint32_t ms) {
    uint32_t elapsed = 0;
    (void)REG(PIT_PIVR);
    while (elapsed < ms) {
        elapsed += REG(PIT_PIVR) >> 20;
    }
}

void twi_init(void) {
    /* The controller needs its peripheral clock before its registers are written. */
    REG(PMC_PCER) = 1u << 11;
    REG(PIOA + PIO_PDR) = (1u << 23) | (1u << 24);
    /* Open drain, as the slave must be able to pull either line low. */
    REG(PIOA + PIO_MDER) = (1u << 23) | (1u << 24);
    REG(TWI_CR) = TWI_SWRST;
    REG(TWI_CR) = TWI_MSEN | TWI_SVDIS;
    /* Each half of the bus clock lasts 89 + 4 = 93 cycles of MCK, about 5 us, which gives roughly
       99 kHz. */
    REG(TWI_CWGR) = 89u | (89u << 8);
}

int twi_read(uint32_t address, uint32_t reg, uint8_t* data, int count) {
    REG(TWI_MMR) = (address << 16) | TWI_MREAD | (1u << 8);
    REG(TWI_IADR) = reg;
    /* A single byte needs its STOP requested together with the START. For a longer read it is
       requested once the last but one byte is taken: with count 7, when got is 6. */
    REG(TWI_CR) = count == 1 ? (TWI_START | TWI_STOP) : TWI_START;
    int got = 0;
    uint32_t sr = 0;
    while (got < count) {
        if (got == count - 1 && count > 1) {
            REG(TWI_CR) = TWI_STOP;
        }
        do {
            sr = REG(TWI_SR);
        } while ((sr & (TWI_RXRDY | NACK)) == 0);
        /* Tested on the same status value that ended the loop, and before the data register is
           read. */
        if ((sr & NACK) != 0) {
            return -1;
        }
        data[got++] = (uint8_t)REG(TWI_RHR);
    }
    while ((REG(TWI_SR) & TXCOMP) == 0) {
    }
    return got;
}

/* Writing the first byte to TWI_THR starts the transfer, so count must be at least 1. No internal
   address is set: a register number, if the chip expects one, is data[0]. */
int twi_write(uint32_t address, const uint8_t* data, int count) {
    REG(TWI_MMR) = address << 16;
    REG(TWI_THR) = data[0];
    uint32_t sr = 0;
    for (int i = 1; i < count; ++i) {
        do {
            sr = REG(TWI_SR);
        } while ((sr & (TWI_TXRDY | NACK)) == 0);
        if ((sr & NACK) != 0) {
            return -1;
        }
        REG(TWI_THR) = data[i];
    }
    /* Waits for the last byte too, so that its missing acknowledge is reported. */
    do {
        sr = REG(TWI_SR);
    } while ((sr & (TWI_TXRDY | NACK)) == 0);
    if ((sr & NACK) != 0) {
        return -1;
    }
    REG(TWI_CR) = TWI_STOP;
    while ((REG(TWI_SR) & TXCOMP) == 0) {
    }
    return 0;
}

/* Never requests a STOP, yet waits for TXCOMP as if it had. */
void twi_write_without_stop(uint32_t address, const uint8_t* data, int count) {
    REG(TWI_MMR) = address << 16;
    REG(TWI_THR) = data[0];
    for (int i = 1; i < count; ++i) {
        while ((REG(TWI_SR) & TWI_TXRDY) == 0) {
        }
        REG(TWI_THR) = data[i];
    }
    while ((REG(TWI_SR) & TXCOMP) == 0) {
    }
}

void twi_read_one_without_stop(uint32_t address, uint32_t reg) {
    REG(TWI_MMR) = (address << 16) | TWI_MREAD | (1u << 8);
    REG(TWI_IADR) = reg;
    REG(TWI_CR) = TWI_START;
    while ((REG(TWI_SR) & TWI_RXRDY) == 0) {
    }
    (void)REG(TWI_RHR);
    while ((REG(TWI_SR) & TXCOMP) == 0) {
    }
}

void twi_reset_during_read(uint32_t address, uint32_t reg) {
    REG(TWI_MMR) = (address << 16) | TWI_MREAD | (1u << 8);
    REG(TWI_IADR) = reg;
    REG(TWI_CR) = TWI_START | TWI_STOP;
    /* Follows the START at once, with no status read between, so the reset meets the transfer
       under way. */
    REG(TWI_CR) = TWI_SWRST;
}
