/* Vectors and start-up of the probe images: data copied, bss cleared, the two thread stacks
   painted and guarded as the firmware does, then probe_main in Thumb state. */
    .syntax unified
    .arm

    .section .vectors, "ax"
    .global vectors
vectors:
    ldr pc, =reset_handler
    ldr pc, =undefined_handler
    ldr pc, =swi_handler
    ldr pc, =prefetch_handler
    ldr pc, =data_abort_handler
    nop
    /* The pc reads 0x20 here: 0x20 - 0xF20 is AIC_IVR, whose read answers the source's vector. */
    ldr pc, [pc, #-0xF20]
    ldr pc, =fiq_handler
    .ltorg

    .text
    .global reset_handler
reset_handler:
    ldr r0, =_data_load
    ldr r1, =_data_start
    ldr r2, =_data_end
1:  cmp r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo 1b
    ldr r1, =_bss_start
    ldr r2, =_bss_end
    mov r3, #0
2:  cmp r1, r2
    strlo r3, [r1], #4
    blo 2b

    ldr r0, =zel_stack_main
    ldr r1, =1024
    bl paint
    ldr r0, =zel_stack_idle
    ldr r1, =512
    bl paint

    /* Undefined and abort modes share a small stack of their own. */
    msr cpsr_c, #0xDB
    ldr sp, =exception_stack_top
    msr cpsr_c, #0xD7
    ldr sp, =exception_stack_top
    msr cpsr_c, #0xD3
    ldr sp, =zel_stack_main + 1024
    ldr r3, =probe_main
    blx r3
3:  b 3b

/* r0: stack base, r1: size in bytes; the lowest word becomes the guard. */
paint:
    add r1, r0, r1
    ldr r2, =0xA5A5A5A5
    mov r3, r0
4:  str r2, [r3], #4
    cmp r3, r1
    blo 4b
    ldr r2, =0x57ACC0DE
    str r2, [r0]
    bx lr

undefined_handler:
    mrs r1, spsr
    tst r1, #0x20
    subne r1, lr, #2
    subeq r1, lr, #4
    ldr r0, =name_undefined
    b report_trap
prefetch_handler:
    sub r1, lr, #4
    ldr r0, =name_prefetch
    b report_trap
data_abort_handler:
    sub r1, lr, #8
    ldr r0, =name_data
    b report_trap
/* The vector of every AIC source that a probe does not serve. */
    .global irq_handler
irq_handler:
fiq_handler:
    mov r1, lr
    ldr r0, =name_interrupt
report_trap:
    ldr r3, =probe_trap
    blx r3
5:  b 5b

/* Runs in SVC mode on the caller's stack; the caller saved lr. */
swi_handler:
    push {r0-r3, r12, lr}
    ldr r3, =probe_swi
    blx r3
    pop {r0-r3, r12, lr}
    movs pc, lr

    .section .rodata
name_undefined: .asciz "undefined"
name_prefetch:  .asciz "prefetch"
name_data:      .asciz "data"
name_interrupt: .asciz "interrupt"

    .bss
    .align 3
exception_stack:
    .space 256
exception_stack_top:
