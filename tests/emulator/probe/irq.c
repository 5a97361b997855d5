/* The probes' interrupt commands: the AIC set up as a firmware would, the PIT and the TWI as
   sources, the entry of an IRQ in each state, nesting, sleeping, protect mode. */
#include "probe.h"

/* Runs interrupt experiments on the AIC and prints what each one saw. Each starts from aic_init,
   which silences every source, then installs its own handlers, brings about an interrupt, and
   reports from volatile globals or the vector read. Except for the spurious case, sources are
   turned off again before the report is printed. The PIT is left running at 1 ms, as the polled
   delays need it. */
#define AIC_SMR(n) (0xFFFFF000u + 4u * (n))
#define AIC_SVR(n) (0xFFFFF080u + 4u * (n))
#define AIC_IVR 0xFFFFF100u
#define AIC_IECR 0xFFFFF120u
#define AIC_IDCR 0xFFFFF124u
#define AIC_ICCR 0xFFFFF128u
#define AIC_EOICR 0xFFFFF130u
#define AIC_SPU 0xFFFFF134u
#define AIC_DCR 0xFFFFF138u
#define PROT (1u << 0)
#define SYSC 1u
#define TWI 11u
#define PIT_MR 0xFFFFFD30u
#define PIT_SR 0xFFFFFD34u
#define PITEN (1u << 24)
#define PITIEN (1u << 25)
#define PIV_1MS 1151u
#define TWI_IER 0xFFFAC024u
#define TXCOMP (1u << 0)

void irq_handler(void);
void probe_irq_pit(void);
void probe_irq_pit_protect(void);
void probe_irq_spurious(void);
void probe_irq_twi(void);
void probe_irq_system(void);
void irq_unmask(void);
void irq_mask(void);
void set_irq_stack(void);
uint32_t irq_enable_arm(uint32_t sources);
uint32_t irq_enable_thumb(uint32_t sources);
void wait_ticks(uint32_t count, uint32_t masked);

extern volatile uint32_t irq_seen_lr;
extern volatile uint32_t irq_seen_spsr;
extern volatile uint32_t irq_count;
extern volatile uint32_t spurious_count;
extern volatile uint32_t log_length;
extern volatile char log_text[16];

static uint32_t address_of(void (*handler)(void)) { return (uint32_t)handler; }

static void aic_init(void) {
    /* Disabling comes before clearing, so nothing can be delivered while the vectors are being
       rewritten. */
    REG(AIC_IDCR) = 0xFFFFFFFFu;
    REG(AIC_ICCR) = 0xFFFFFFFFu;
    for (uint32_t source = 0; source < 32; ++source) {
        REG(AIC_SVR(source)) = address_of(irq_handler);
    }
    REG(AIC_SPU) = address_of(probe_irq_spurious);
    REG(AIC_DCR) = 0;
}

/* Reading PIT_SR leaves the period flag set, unlike PIT_PIVR, so the interrupt is still pending on
   return. */
static void wait_for_period(void) {
    while ((REG(PIT_SR) & 1u) == 0) {
    }
}

void irq_entry(int thumb, int with_stack) {
    aic_init();
    if (with_stack) {
        /* Without this call the IRQ is entered with whatever stack pointer its mode already has. */
        set_irq_stack();
    }
    REG(AIC_SMR(SYSC)) = 3u;
    REG(AIC_SVR(SYSC)) = address_of(probe_irq_pit);
    REG(PIT_MR) = PIV_1MS | PITEN | PITIEN;
    /* The request is pending before the AIC lets it through, so the interrupt strikes at the
       enabling code, in the ARM or Thumb state under test, and not at a random point. */
    wait_for_period();
    irq_unmask();
    const uint32_t back = thumb ? irq_enable_thumb(1u << SYSC) : irq_enable_arm(1u << SYSC);
    REG(PIT_MR) = PIV_1MS | PITEN;
    irq_mask();
    REG(AIC_IDCR) = 1u << SYSC;
    put_text("irq lr ");
    put_hex32(irq_seen_lr);
    put_text(" spsr ");
    put_hex32(irq_seen_spsr);
    put_text(" back ");
    put_hex8(back);
    put_text("\r\n");
}

void irq_nesting(uint32_t twi_priority, uint32_t system_priority, uint32_t source_type) {
    aic_init();
    set_irq_stack();
    twi_init();
    log_length = 0;
    /* Priority sits in the low three bits and the source type from bit 5: type 1 with priority 4
       gives 0x24. */
    REG(AIC_SMR(TWI)) = (source_type << 5) | twi_priority;
    REG(AIC_SVR(TWI)) = address_of(probe_irq_twi);
    REG(AIC_SMR(SYSC)) = (source_type << 5) | system_priority;
    REG(AIC_SVR(SYSC)) = address_of(probe_irq_system);
    REG(PIT_MR) = PIV_1MS | PITEN;
    wait_for_period();
    /* PITIEN is set only now, with the period flag already up, so the system line rises after its
       mode is configured, as an edge-triggered type needs. */
    REG(PIT_MR) = PIV_1MS | PITEN | PITIEN;
    /* An idle controller reports TXCOMP, so this raises the TWI's line without a transfer. */
    REG(TWI_IER) = TXCOMP;
    irq_unmask();
    /* The system source is pending but still disabled in the AIC, so the TWI's handler is entered
       first whatever the priorities. */
    REG(AIC_IECR) = 1u << TWI;
    irq_mask();
    REG(AIC_IDCR) = 0xFFFFFFFFu;
    put_text("nest ");
    for (uint32_t i = 0; i < log_length; ++i) {
        put_char(log_text[i]);
    }
    put_text("\r\n");
}

/* Leaves the core's own IRQ mask alone; wait_ticks is told how to treat it. The count is cleared
   before the source is enabled, so no early tick is lost. */
static void pit_interrupts(void (*handler)(void)) {
    aic_init();
    set_irq_stack();
    irq_count = 0;
    REG(AIC_SMR(SYSC)) = 1u;
    REG(AIC_SVR(SYSC)) = address_of(handler);
    REG(PIT_MR) = PIV_1MS | PITEN | PITIEN;
    REG(AIC_IECR) = 1u << SYSC;
}

static void pit_interrupts_off(void) {
    REG(PIT_MR) = PIV_1MS | PITEN;
    REG(AIC_IDCR) = 1u << SYSC;
}

/* At 1 ms a tick, 1000 ticks last about a second. */
void irq_sleep(uint32_t ticks, int masked) {
    pit_interrupts(probe_irq_pit);
    wait_ticks(ticks, masked ? 1u : 0u);
    pit_interrupts_off();
    put_text("woke ");
    put_hex32(irq_count);
    put_text("\r\n");
}

void irq_protect(void) {
    spurious_count = 0;
    pit_interrupts(probe_irq_pit_protect);
    /* Must follow pit_interrupts, whose aic_init writes 0 to this register. In protect mode
       reading AIC_IVR no longer acknowledges the interrupt; a write to it does. */
    REG(AIC_DCR) = PROT;
    wait_ticks(5, 0);
    pit_interrupts_off();
    REG(AIC_DCR) = 0;
    put_text("protect ");
    put_hex8(irq_count);
    put_text(" spurious ");
    put_hex8(spurious_count);
    put_text("\r\n");
}

void irq_spurious(void) {
    aic_init();
    /* With every source disabled, the read answers the AIC_SPU vector, so the address of
       probe_irq_spurious is printed. */
    const uint32_t vector = REG(AIC_IVR);
    REG(AIC_EOICR) = 0;
    put_text("spurious ");
    put_hex32(vector);
    put_text("\r\n");
}
