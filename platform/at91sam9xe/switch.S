/* The cooperative thread switch: the callee-saved registers and the return address go onto
   the running thread's stack, whose pointer is saved; the other thread's are taken back. */

    .syntax unified
    .arm
    .text

/* void zel_switch_context(std::uintptr_t* savedSp, std::uintptr_t resumeSp) */
    .global zel_switch_context
    .type zel_switch_context, %function
zel_switch_context:
    push {r4-r11, lr}
    str sp, [r0]
    mov sp, r1
    /* Loading pc from memory changes to the state of the saved address on this core. */
    pop {r4-r11, pc}
    .size zel_switch_context, . - zel_switch_context
