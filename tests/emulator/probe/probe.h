/* The probes' own small board support: clock, console, timer and TWI, polled. */
#ifndef PROBE_H
#define PROBE_H

#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))

void board_init(void);
/* The receiver on: a sender at the line rate starts then. */
void console_listen(void);
void put_char(int c);
void put_text(const char* text);
void put_hex8(uint32_t value);
void put_hex32(uint32_t value);
int get_char(void);
void sleep_ms(uint32_t ms);
void twi_init(void);
/* Answers the number of bytes read, or -1 without an acknowledge. */
int twi_read(uint32_t address, uint32_t reg, uint8_t* data, int count);
/* Answers 0, or -1 without an acknowledge. */
int twi_write(uint32_t address, const uint8_t* data, int count);

/* Sequences against the controller's rules, each waiting as a driver would. */
void twi_write_without_stop(uint32_t address, const uint8_t* data, int count);
void twi_read_one_without_stop(uint32_t address, uint32_t reg);
void twi_reset_during_read(uint32_t address, uint32_t reg);

/* Interrupts through the AIC (irq.c). */
void irq_entry(int thumb, int with_stack);
void irq_nesting(uint32_t twi_priority, uint32_t system_priority, uint32_t source_type);
void irq_sleep(uint32_t ticks, int masked);
void irq_protect(void);
void irq_spurious(void);

#endif
