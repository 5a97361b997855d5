/* The cooperative thread switch: the callee-saved registers and the return address go onto
   the running thread's stack, whose pointer is saved; the other thread's are taken back. */

    .syntax unified
    .arm
    .text

    .equ MODE_SYS, 0x1F
    .equ PSR_F, 0x40            /* FIQ masked: no source uses it */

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

/* [[noreturn]] void zel_resume(std::uintptr_t resumeSp): the first switch, from start-up,
   whose own context is never resumed and so not kept. */
    .global zel_resume
    .type zel_resume, %function
zel_resume:
    mov sp, r0
    pop {r4-r11, pc}
    .size zel_resume, . - zel_resume

/* Where a new thread begins: the first switch to it resumes here with the thread's entry in r4,
   and interrupts come on: start-up ran with them masked; the threads run unmasked, but for
   the idle thread's look at its flag before it sleeps.
   The return address is marked undefined, so that a debugger's backtrace ends at this frame
   instead of reading the stack's paint as a caller. The entries never return. */
    .cfi_sections .debug_frame
    .global zel_thread_start
    .type zel_thread_start, %function
zel_thread_start:
    .cfi_startproc
    .cfi_undefined lr
    msr cpsr_c, #(MODE_SYS | PSR_F)
    blx r4
    .cfi_endproc
    .size zel_thread_start, . - zel_thread_start
