/* Exception vectors, reset entry and the traps. ARM code in either build: the core enters
   every exception in ARM state. Address 0 mirrors the flash at reset, so each vector loads an
   absolute address and the code runs at the addresses it was linked for. */

    .syntax unified
    .arm

    .equ MODE_FIQ, 0x11
    .equ MODE_IRQ, 0x12
    .equ MODE_SVC, 0x13
    .equ MODE_ABT, 0x17
    .equ MODE_UND, 0x1B
    .equ MODE_SYS, 0x1F
    .equ PSR_I, 0x80            /* IRQ masked */
    .equ PSR_F, 0x40            /* FIQ masked */
    .equ PSR_T, 0x20            /* interrupted code ran in Thumb state */
    .equ CP15_ICACHE, 1 << 12   /* c1 control register: instruction cache on */

    /* Trap numbers, as zel::board::Trap. */
    .equ TRAP_UNDEFINED, 0
    .equ TRAP_SWI, 1
    .equ TRAP_PREFETCH, 2
    .equ TRAP_DATA, 3
    .equ TRAP_IRQ, 4
    .equ TRAP_FIQ, 5

    .section .vectors, "ax", %progbits
    .global zel_vectors
    .type zel_vectors, %function
zel_vectors:
    ldr pc, vector_reset
    ldr pc, vector_undefined
    ldr pc, vector_swi
    ldr pc, vector_prefetch
    ldr pc, vector_data
    b .                         /* reserved: never taken by this core */
    ldr pc, vector_irq
    ldr pc, vector_fiq
vector_reset:       .word zel_reset
vector_undefined:   .word trap_undefined
vector_swi:         .word trap_swi
vector_prefetch:    .word trap_prefetch
vector_data:        .word trap_data
vector_irq:         .word trap_irq
vector_fiq:         .word trap_fiq
    .size zel_vectors, . - zel_vectors

    .text
    .global zel_reset
    .type zel_reset, %function
zel_reset:
    /* Nothing is ever taken in an exception mode but a trap, and a trap never returns: every
       mode shares the one trap stack, which is also the start-up stack. */
    ldr r0, =zel_trap_stack_top
    msr cpsr_c, #(MODE_UND | PSR_I | PSR_F)
    mov sp, r0
    msr cpsr_c, #(MODE_ABT | PSR_I | PSR_F)
    mov sp, r0
    msr cpsr_c, #(MODE_IRQ | PSR_I | PSR_F)
    mov sp, r0
    msr cpsr_c, #(MODE_FIQ | PSR_I | PSR_F)
    mov sp, r0
    msr cpsr_c, #(MODE_SVC | PSR_I | PSR_F)
    mov sp, r0
    /* The threads run in system mode, so a stray SWI cannot push onto a thread's stack. */
    msr cpsr_c, #(MODE_SYS | PSR_I | PSR_F)
    mov sp, r0

    /* Code runs from flash: the instruction cache needs no MMU. */
    mrc p15, 0, r1, c1, c0, 0
    orr r1, r1, #CP15_ICACHE
    mcr p15, 0, r1, c1, c0, 0

    bl zel_start
    .size zel_reset, . - zel_reset

/* Each trap passes its number and the address of the instruction it concerns. */
    .type trap_undefined, %function
trap_undefined:
    mov r0, #TRAP_UNDEFINED
    b trap_after_instruction
    .size trap_undefined, . - trap_undefined

    .type trap_swi, %function
trap_swi:
    mov r0, #TRAP_SWI
    /* lr is past the instruction: one halfword in Thumb state, one word in ARM state. */
trap_after_instruction:
    mrs r2, spsr
    tst r2, #PSR_T
    subne r1, lr, #2
    subeq r1, lr, #4
    b trap_report
    .size trap_swi, . - trap_swi

    .type trap_prefetch, %function
trap_prefetch:
    mov r0, #TRAP_PREFETCH
    sub r1, lr, #4
    b trap_report
    .size trap_prefetch, . - trap_prefetch

    .type trap_data, %function
trap_data:
    mov r0, #TRAP_DATA
    sub r1, lr, #8
    b trap_report
    .size trap_data, . - trap_data

    .type trap_irq, %function
trap_irq:
    mov r0, #TRAP_IRQ
    sub r1, lr, #4
    b trap_report
    .size trap_irq, . - trap_irq

    .type trap_fiq, %function
trap_fiq:
    mov r0, #TRAP_FIQ
    sub r1, lr, #4
    /* falls through */
    .size trap_fiq, . - trap_fiq

    .type trap_report, %function
trap_report:
    /* A trap may come from a smashed stack: start afresh on the trap stack, masked. */
    msr cpsr_c, #(MODE_SYS | PSR_I | PSR_F)
    ldr sp, =zel_trap_stack_top
    bl zel_trap
    .size trap_report, . - trap_report

    .ltorg
