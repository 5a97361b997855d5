/* A console-driven probe: each received command letter exercises one model of the board. */
#include "probe.h"

uint32_t zel_stack_main[256] __attribute__((aligned(8)));
uint32_t zel_stack_idle[128] __attribute__((aligned(8)));

void fault_write_flash(void);
void fault_read_unmapped(void);
void fault_write_pit_sr(void);
void fault_read_dbgu_fnr(void);
void fault_byte_thr(void);
void fault_read_pioc(void);
void fault_twi_unclocked(void);
void fault_read_pcer(void);
void fault_wdt_twice(void);
void fault_rstc_key(void);
void fault_thr_overrun(void);
void fault_slow_console(void);
void fault_twi_rhr_empty(void);
void fault_flash_wait_states(void);
void fault_flash_busy(void);
void fault_wait_for_interrupt(void);
void fault_wait_without_enables(void);
void fault_wait_masked_globally(void);
void raise_undefined_arm(void);
void raise_undefined_thumb(void);
void raise_breakpoint(void);
void raise_swi(void);

#define DBGU_CR 0xFFFFF200u
#define RSTSTA (1u << 8)
#define DBGU_SR 0xFFFFF214u
#define DBGU_RHR 0xFFFFF218u
#define OVRE (1u << 5)
#define TXEMPTY (1u << 9)
#define RSTC_CR 0xFFFFFD00u
#define PIT_MR 0xFFFFFD30u
#define PIT_PIVR 0xFFFFFD38u
#define PIT_PIIR 0xFFFFFD3Cu
#define PITEN (1u << 24)
#define PMC_MCKR 0xFFFFFC30u
#define PMC_SR 0xFFFFFC68u
#define MCKRDY (1u << 3)

/* The time as the chip holds it: 2021-03-04 05:06:07, a Thursday, century flag set. */
static const uint8_t time_write[8] = {0x02, 0x07, 0x06, 0x05, 0x04, 0x04, 0x83, 0x21};

static void flush_console(void) {
    while ((REG(DBGU_SR) & TXEMPTY) == 0) {
    }
}

static void print_bytes(const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i) {
        put_char(' ');
        put_hex8(data[i]);
    }
    put_text("\r\n");
}

static void read_chip(uint32_t address) {
    uint8_t data[7];
    const int got = twi_read(address, 0x02, data, 7);
    if (got < 0) {
        put_text("nack\r\n");
        return;
    }
    put_text("read");
    print_bytes(data, got);
}

/* Programs a page of the flash through its latch buffer. It runs from the SRAM, as code must
   while the flash is busy; answers the page's first word as it read after the latch was full. */
__attribute__((section(".ramfunc"), noinline)) static uint32_t program_page(uint32_t page,
                                                                           uint32_t value) {
    volatile uint32_t* const words = (volatile uint32_t*)(0x00200000u + page * 512u);
    for (uint32_t i = 0; i < 128; ++i) {
        words[i] = value + i;
    }
    const uint32_t before = words[0];
    REG(0xFFFFFA04u) = 0x5A000003u | (page << 8); /* erase page and write page */
    while ((REG(0xFFFFFA08u) & 1u) == 0) {
    }
    return before;
}

static void program_flash(void) {
    const uint32_t before = program_page(1000, 0x11223344u);
    const volatile uint32_t* const page = (const volatile uint32_t*)0x0027D000u;
    put_text("flash ");
    put_hex32(before);
    put_char(' ');
    put_hex32(page[0]);
    put_char(' ');
    put_hex32(page[127]);
    put_text("\r\n");
}

static void fault(int which) {
    static void (*const sites[])(void) = {
        fault_write_flash,   fault_read_unmapped, fault_write_pit_sr,  fault_read_dbgu_fnr,
        fault_byte_thr,      fault_read_pioc,     fault_twi_unclocked, fault_read_pcer,
        fault_wdt_twice,     fault_rstc_key,      fault_thr_overrun,   fault_slow_console,
        fault_twi_rhr_empty, fault_flash_wait_states, fault_flash_busy, fault_wait_for_interrupt,
        fault_wait_without_enables, fault_wait_masked_globally,
    };
    const int index = which - 'a';
    if (index >= 0 && index < (int)(sizeof sites / sizeof sites[0])) {
        flush_console();
        sites[index]();
    }
    put_text("no fault\r\n");
}

/* Counts of MCK/16 since PIT_PIVR was last read. */
static uint32_t pit_counts(void) {
    const uint32_t value = REG(PIT_PIIR);
    return (value >> 20) * 1152u + (value & 0xFFFFFu);
}

/* Busy-waits for a number of counts, as a driver's short delay does, and answers the counts
   that had passed when it ended, by the same count. */
static uint32_t delay_counts(uint32_t counts) {
    const uint32_t start = pit_counts();
    uint32_t elapsed = 0;
    do {
        elapsed = pit_counts() - start;
    } while (elapsed < counts);
    return elapsed;
}

/* Delays of 1, 5, 50, 500 and 1500 us (2, 6, 58, 576 and 1728 counts of 0.868 us). */
static void measure_delays(void) {
    static const uint32_t counts[] = {2, 6, 58, 576, 1728};
    (void)REG(PIT_PIVR);
    put_text("delays");
    for (unsigned i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        const uint32_t elapsed = delay_counts(counts[i]);
        put_char(' ');
        put_hex32(elapsed);
    }
    put_text("\r\n");
}

static void select_master_clock(uint32_t css) {
    REG(PMC_MCKR) = css;
    while ((REG(PMC_SR) & MCKRDY) == 0) {
    }
}

/* What the chip allows though no firmware here does it: any PIT period, at any master clock.
   Each ends with the timer back at 1 ms on the main oscillator. */
static void legal(int which) {
    flush_console();
    switch (which) {
    case 'a': /* the longest period and the shortest */
        REG(PIT_MR) = 0xFFFFFu | PITEN;
        REG(PIT_MR) = 0u | PITEN;
        break;
    case 'b': /* a period one count longer than 1 ms */
        REG(PIT_MR) = 1152u | PITEN;
        break;
    case 'c': /* the master clock to the slow clock and back while the PIT runs */
        select_master_clock(0u);
        select_master_clock(1u);
        break;
    case 'd': /* the PIT enabled on the slow clock, before the switch to the main oscillator */
        REG(PIT_MR) = 1151u;
        select_master_clock(0u);
        REG(PIT_MR) = 1151u | PITEN;
        select_master_clock(1u);
        break;
    default:
        put_text("?\r\n");
        return;
    }
    REG(PIT_MR) = 1151u | PITEN;
    put_text("legal\r\n");
}

/* Leaves a mark depth bytes below the top of a stack, as a deep call chain would. */
static void mark(uint32_t* stack, uint32_t words, uint32_t depth) {
    ((volatile uint32_t*)stack)[words - depth / 4] = 0x12345678u;
}

void probe_trap(const char* name, uint32_t address) {
    put_text("\r\n*** trap: ");
    put_text(name);
    put_text(" at 0x");
    put_hex32(address);
    put_text("\r\n");
    for (;;) {
        (void)REG(PIT_PIIR);
    }
}

void probe_swi(void) { put_text("swi taken\r\n"); }

/* Leaves the receiver alone for 10 ms, then shows what it holds and whether it overran. */
static void receive_late(void) {
    sleep_ms(10);
    const uint32_t status = REG(DBGU_SR);
    const uint32_t byte = REG(DBGU_RHR);
    REG(DBGU_CR) = RSTSTA;
    put_text("rhr ");
    put_hex8(byte);
    put_text((status & OVRE) != 0 ? " overrun\r\n" : " in time\r\n");
}

static uint32_t digit(void) { return (uint32_t)(get_char() - '0'); }

void probe_main(void) {
    board_init();
    put_text("probe ready\r\n");
    console_listen();
    int twi_ready = 0;
    for (;;) {
        const int command = get_char();
        if ((command == 'r' || command == 'w' || command == 'n' || command == 'z' ||
             command == 'W' || command == 'R' || command == 'S') && !twi_ready) {
            twi_init();
            twi_ready = 1;
        }
        switch (command) {
        case ' ':
            /* Nothing: a script waits with spaces, as the line sends them whether or not the
               probe is ready (across a reset, or flash programming). */
            break;
        case 'h':
            put_text("hello\r\n");
            break;
        case 'p':
            program_flash();
            break;
        case 'e':
            put_text("byte ");
            put_hex8((uint32_t)get_char());
            put_text("\r\n");
            break;
        case 'r':
            read_chip(0x51);
            break;
        case 'n':
            read_chip(0x52);
            break;
        case 'w':
            put_text(twi_write(0x51, time_write, 8) == 0 ? "written\r\n" : "nack\r\n");
            break;
        case 'z':
            twi_init();
            fault_twi_rhr_empty();
            break;
        case 'W':
            twi_write_without_stop(0x51, time_write, 8);
            break;
        case 'R':
            twi_read_one_without_stop(0x51, 0x02);
            break;
        case 'S':
            twi_reset_during_read(0x51, 0x02);
            break;
        case 's':
            sleep_ms(60000);
            put_text("slept\r\n");
            break;
        case 'x':
            flush_console();
            REG(RSTC_CR) = 0xA5000001u;
            break;
        case 'f':
            fault(get_char());
            break;
        case 'v':
            legal(get_char());
            break;
        case 'd':
            measure_delays();
            break;
        case 'u':
            raise_undefined_arm();
            break;
        case 'U':
            raise_undefined_thumb();
            break;
        case 'b':
            raise_breakpoint();
            break;
        case 'i':
            raise_swi();
            put_text("back from swi\r\n");
            break;
        case 'k':
            mark(zel_stack_main, 256, 700);
            mark(zel_stack_idle, 128, 128);
            put_text("marked\r\n");
            break;
        case 'g':
            zel_stack_idle[0] = 0;
            put_text("guard broken\r\n");
            break;
        case 'c':
            receive_late();
            break;
        case 'A':
            irq_entry(0, 1);
            break;
        case 'T':
            irq_entry(1, 1);
            break;
        case 'Q':
            irq_entry(0, 0);
            break;
        case 'N': {
            const uint32_t twi_priority = digit();
            const uint32_t system_priority = digit();
            irq_nesting(twi_priority, system_priority, digit());
            break;
        }
        case 'Z':
            irq_sleep(1000, get_char() == 'm');
            break;
        case 'P':
            irq_protect();
            break;
        case 'V':
            irq_spurious();
            break;
        case 'l':
            for (;;) {
            }
        default:
            put_text("?\r\n");
            break;
        }
    }
}
