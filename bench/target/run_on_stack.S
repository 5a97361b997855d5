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
