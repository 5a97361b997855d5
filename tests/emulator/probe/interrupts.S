/* The probes' interrupt side: handlers entered through AIC_IVR, the sites where an interrupt
   comes in ARM and in Thumb state, a nesting handler and the sleep in wait for interrupt. */
    .syntax unified
    .arm
    .text

    .equ AIC_IVR, 0xFFFFF100
    .equ AIC_IECR, 0xFFFFF120
    .equ AIC_EOICR, 0xFFFFF130
    .equ PIT_MR, 0xFFFFFD30
    .equ PIT_PIVR, 0xFFFFFD38
    .equ TWI_IDR, 0xFFFAC028
    .equ TXCOMP, 1
    .equ SYSC, 1 << 1
    .equ MODE_IRQ, 0x12
    .equ MODE_SVC, 0x13
    .equ PSR_I, 0x80
    .equ PSR_F, 0x40

    .macro site name
    .global \name
\name:
    .endm

    .macro function name
    .global \name
    .type \name, %function
\name:
    .endm

/* The PIT's interrupt: notes lr_irq and SPSR_irq, counts, takes the period and ends. */
    function probe_irq_pit
    push {r0-r3, r12, lr}
pit_common:
    ldr r0, =irq_seen_lr
    str lr, [r0]
    mrs r1, spsr
    ldr r0, =irq_seen_spsr
    str r1, [r0]
    ldr r0, =irq_count
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    ldr r0, =PIT_PIVR
    ldr r0, [r0]
    ldr r0, =AIC_EOICR
    str r0, [r0]
    pop {r0-r3, r12, lr}
    subs pc, lr, #4

/* In protect mode the vector's read of AIC_IVR entered nothing: a second read (a debugger's)
   changes nothing either, the write acknowledges. */
    function probe_irq_pit_protect
    push {r0-r3, r12, lr}
    ldr r0, =AIC_IVR
    ldr r1, [r0]
    str r1, [r0]
    b pit_common

    function probe_irq_spurious
    push {r0-r3, r12, lr}
    ldr r0, =spurious_count
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    ldr r0, =AIC_EOICR
    str r0, [r0]
    pop {r0-r3, r12, lr}
    subs pc, lr, #4

/* r0 into the log of the nesting test; r1-r3 change. */
log_letter:
    ldr r1, =log_length
    ldr r2, [r1]
    ldr r3, =log_text
    strb r0, [r3, r2]
    add r2, r2, #1
    str r2, [r1]
    bx lr

/* The TWI's interrupt, the outer one of the nesting test: it takes its own line down, enables
   the system controller's source (pending) and lets interrupts in while it runs; only a higher
   priority comes in then. lr_irq and SPSR_irq are kept on the stack meanwhile. */
    function probe_irq_twi
    push {r0-r3, r12, lr}
    mrs r0, spsr
    push {r0}
    mov r0, #'T'
    bl log_letter
    ldr r0, =TWI_IDR
    mov r1, #TXCOMP
    str r1, [r0]
    ldr r0, =AIC_IECR
    mov r1, #SYSC
    str r1, [r0]
    msr cpsr_c, #(MODE_IRQ | PSR_F)
    nop
    nop
    msr cpsr_c, #(MODE_IRQ | PSR_I | PSR_F)
    mov r0, #'t'
    bl log_letter
    pop {r0}
    msr spsr_cxsf, r0
    ldr r0, =AIC_EOICR
    str r0, [r0]
    pop {r0-r3, r12, lr}
    subs pc, lr, #4

/* The system controller's interrupt of the nesting test: the PIT's, turned off at once. */
    function probe_irq_system
    push {r0-r3, r12, lr}
    mov r0, #'S'
    bl log_letter
    ldr r0, =PIT_PIVR
    ldr r0, [r0]
    ldr r0, =PIT_MR
    ldr r1, =((1 << 24) | 1151)
    str r1, [r0]
    ldr r0, =AIC_EOICR
    str r0, [r0]
    pop {r0-r3, r12, lr}
    subs pc, lr, #4

    function irq_unmask
    mrs r0, cpsr
    bic r0, r0, #PSR_I
    msr cpsr_c, r0
    bx lr

    function irq_mask
    mrs r0, cpsr
    orr r0, r0, #PSR_I
    msr cpsr_c, r0
    bx lr

/* The IRQ mode's stack; with_stack 0 leaves sp_irq as it is (0 after reset). */
    function set_irq_stack
    mrs r1, cpsr
    msr cpsr_c, #(MODE_IRQ | PSR_I | PSR_F)
    ldr sp, =irq_stack_top
    msr cpsr_c, r1
    bx lr

/* Enables the AIC sources in r0, whose lines are high, with interrupts unmasked: the IRQ comes
   after the store, before the instruction at the site. Answers r2 + 1, which the handler must
   keep. */
    function irq_enable_arm
    ldr r1, =AIC_IECR
    mov r2, #0x5A
    str r0, [r1]
site after_enable_arm
    add r0, r2, #1
    bx lr
    .ltorg

    .thumb
    .thumb_func
    function irq_enable_thumb
    ldr r1, =AIC_IECR
    movs r2, #0x5A
    str r0, [r1]
site after_enable_thumb
    adds r0, r2, #1
    bx lr
    .ltorg

    .arm
/* Sleeps in wait for interrupt until the PIT's interrupt came r0 more times. r1 = 1: the
   wait is made with IRQ masked, and the interrupt is taken once the mask is lifted after it;
   r1 = 0: with IRQ unmasked, the interrupt is taken at once. */
    function wait_ticks
    push {r4, lr}
    ldr r4, =irq_count
    ldr r2, [r4]
    add r0, r2, r0
1:  msr cpsr_c, #(MODE_SVC | PSR_I | PSR_F)
    ldr r2, [r4]
    cmp r2, r0
    bhs 2f
    cmp r1, #0
    msreq cpsr_c, #(MODE_SVC | PSR_F)
    mov r3, #0
site at_wait_ticks
    mcr p15, 0, r3, c7, c0, 4
    msr cpsr_c, #(MODE_SVC | PSR_F)
    b 1b
2:  pop {r4, pc}
    .ltorg

    .bss
    .align 3
    .global irq_seen_lr, irq_seen_spsr, irq_count, spurious_count, log_length, log_text
irq_seen_lr: .space 4
irq_seen_spsr: .space 4
irq_count: .space 4
spurious_count: .space 4
log_length: .space 4
log_text: .space 16
irq_stack: .space 256
irq_stack_top:
