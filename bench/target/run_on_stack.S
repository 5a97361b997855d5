/* bench_run_on_stack(function, stack_top): calls function with the stack pointer at stack_top
   and returns on the caller's stack. ARM code, entered and left by interworking branches. */

    .syntax unified
    .arm
    .text
    .global bench_run_on_stack
    .type bench_run_on_stack, %function
bench_run_on_stack:
    push {r4, lr}
    mov r4, sp
    mov sp, r1
    blx r0
    mov sp, r4
    pop {r4, lr}
    bx lr
    .size bench_run_on_stack, . - bench_run_on_stack

/* bench_mask_interrupts(): sets CPSR I and returns the CPSR it found; bench_restore_interrupts
   (cpsr) puts back its I bit. ARM code: Thumb state on this core has no MRS or MSR. */
    .global bench_mask_interrupts
    .type bench_mask_interrupts, %function
bench_mask_interrupts:
    mrs r0, cpsr
    orr r1, r0, #0x80
    msr cpsr_c, r1
    bx lr
    .size bench_mask_interrupts, . - bench_mask_interrupts

    .global bench_restore_interrupts
    .type bench_restore_interrupts, %function
bench_restore_interrupts:
    mrs r1, cpsr
    bic r1, r1, #0x80
    and r0, r0, #0x80
    orr r1, r1, r0
    msr cpsr_c, r1
    bx lr
    .size bench_restore_interrupts, . - bench_restore_interrupts
