/* The interrupt entries and the idle thread's sleep. ARM code: the core enters an interrupt in
   ARM state, and Thumb code has no access to the CPSR.

   Each entry is the vector of its source in the AIC (AIC_SVR); the IRQ vector jumps to it by
   reading AIC_IVR. It keeps on the IRQ stack what a C++ handler may change (r0-r3, r12) and
   the return address, calls the handler with interrupts masked, ends the interrupt at the AIC
   (one AIC_EOICR write for each read of AIC_IVR, the spurious vector's too) and returns to the
   interrupted code, its state and flags back from SPSR_irq. */

    .syntax unified
    .arm
    .text

    .equ MODE_SYS, 0x1F
    .equ PSR_I, 0x80            /* IRQ masked */
    .equ PSR_F, 0x40            /* FIQ masked: no source uses it */
    .equ AIC_EOICR, 0xFFFFF130
    .equ TOP_PAGE, 0xFFFFFF00   /* one instruction makes it; AIC_EOICR is within an offset */

    .macro interrupt_entry name, handler
    .global \name
    .type \name, %function
\name:
    push {r0-r3, r12, lr}
    bl \handler
    b interrupt_return
    .size \name, . - \name
    .endm

    interrupt_entry zel_irq_system, zel_system_interrupt
    interrupt_entry zel_irq_twi, zel_twi_interrupt

/* Nothing was pending when AIC_IVR was read: there is nothing to serve but the end. */
    .global zel_irq_spurious
    .type zel_irq_spurious, %function
zel_irq_spurious:
    push {r0-r3, r12, lr}
interrupt_return:
    mvn r0, #0xFF               /* TOP_PAGE */
    str r0, [r0, #(AIC_EOICR - TOP_PAGE)]  /* any value */
    pop {r0-r3, r12, lr}
    subs pc, lr, #4
    .size zel_irq_spurious, . - zel_irq_spurious

/* void zel_sleep_until(const volatile bool* flag): the core sleeps between interrupts until
   one of them sets *flag. The flag is read with interrupts masked, so an interrupt that sets it
   just before the wait cannot be missed: a pending interrupt wakes the core even while the
   CPSR masks it, and is taken as soon as the mask is lifted. The flags of the comparison
   survive the interrupt (SPSR_irq). */
    .global zel_sleep_until
    .type zel_sleep_until, %function
zel_sleep_until:
1:  msr cpsr_c, #(MODE_SYS | PSR_I | PSR_F)
    ldrb r1, [r0]
    cmp r1, #0
    mcreq p15, 0, r1, c7, c0, 4 /* wait for interrupt; r1 is 0, as the operation wants */
    msr cpsr_c, #(MODE_SYS | PSR_F)
    beq 1b
    bx lr
    .size zel_sleep_until, . - zel_sleep_until

    .ltorg
