/* Exception vectors, reset entry and the traps. ARM code in either build: the core enters
   every exception in ARM state. Address 0 mirrors the flash at reset, so each vector loads an
   absolute address and the code runs at the addresses it was linked for. */

    .syntax unified
    .arm

    .equ MODE_IRQ, 0x12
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
    /* The pc reads 0x20 here: 0x20 - 0xF20 wraps to AIC_IVR (0xFFFF_F100), whose read enters
       the interrupt and answers the entry of its source (interrupts.S). */
    ldr pc, [pc, #-0xF20]
    b .                         /* FIQ: masked in every mode the code runs in, never taken */
vector_reset:       .word zel_reset
vector_undefined:   .word trap_undefined
vector_swi:         .word trap_swi
vector_prefetch:    .word trap_prefetch
vector_data:        .word trap_data
    .size zel_vectors, . - zel_vectors

    .text
    .global zel_reset
    .type zel_reset, %function
zel_reset:
    /* Interrupts return, so IRQ mode has a stack of its own. A trap never returns and uses no
       stack in its own mode: trap_report moves to system mode on the trap stack, which is
       also the start-up stack. The threads run in system mode, so a stray SWI cannot push
       onto a thread's stack. */
    msr cpsr_c, #(MODE_IRQ | PSR_I | PSR_F)
    ldr sp, =zel_irq_stack_top
    msr cpsr_c, #(MODE_SYS | PSR_I | PSR_F)
    ldr sp, =zel_trap_stack_top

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
    /* falls through */
    .size trap_data, . - trap_data

/* void zel_halt(std::uint32_t trap, std::uint32_t address), for the traps and the threads'
   stack check alike. */
    .global zel_halt
    .type zel_halt, %function
zel_halt:
trap_report:
    /* A trap may come from a smashed stack: start afresh on the trap stack, masked. */
    msr cpsr_c, #(MODE_SYS | PSR_I | PSR_F)
    ldr sp, =zel_trap_stack_top
    bl zel_trap
    .size zel_halt, . - zel_halt

    .ltorg
