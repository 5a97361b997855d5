/* Accesses that the board does not allow, one function each. The label at the offending
   instruction lets the tests check the program counter in the emulator's report. */
    .syntax unified
    .arm
    .text

    .macro site name
    .global \name
\name:
    .endm

    /* Typed as functions, so that calls from Thumb code switch state. */
    .macro function name
    .global \name
    .type \name, %function
\name:
    .endm

    function fault_write_flash
    ldr r1, =0x00200000
    mov r0, #1
site at_write_flash
    strb r0, [r1]
    bx lr

    function fault_read_unmapped
    ldr r1, =0x20000000
site at_read_unmapped
    ldr r0, [r1]
    bx lr

    function fault_write_pit_sr
    ldr r1, =0xFFFFFD34
    mov r0, #1
site at_write_pit_sr
    str r0, [r1]
    bx lr

    function fault_read_dbgu_fnr
    ldr r1, =0xFFFFF248
site at_read_dbgu_fnr
    ldr r0, [r1]
    bx lr

    function fault_byte_thr
    ldr r1, =0xFFFFF21C
    mov r0, #65
site at_byte_thr
    strb r0, [r1]
    bx lr

    function fault_read_pioc
    ldr r1, =0xFFFFF808
site at_read_pioc
    ldr r0, [r1]
    bx lr

    function fault_twi_unclocked
    ldr r1, =0xFFFAC020
site at_twi_unclocked
    ldr r0, [r1]
    bx lr

    function fault_read_pcer
    ldr r1, =0xFFFFFC10
site at_read_pcer
    ldr r0, [r1]
    bx lr

    function fault_wdt_twice
    ldr r1, =0xFFFFFD44
    ldr r0, =0x3FFF2FFF
site at_wdt_twice
    str r0, [r1]
    bx lr

    function fault_rstc_key
    ldr r1, =0xFFFFFD00
    ldr r0, =0x5A000001
site at_rstc_key
    str r0, [r1]
    bx lr

/* Two bytes into THR without waiting for TXRDY: the second overruns the holding register. */
    function fault_thr_overrun
    ldr r1, =0xFFFFF21C
    mov r0, #46
    str r0, [r1]
    str r0, [r1]
site at_thr_overrun
    str r0, [r1]
    bx lr

/* The master clock back to the slow clock (the PIT stopped first, whose period would change):
   the console no longer runs at 115200 baud. */
    function fault_slow_console
    ldr r1, =0xFFFFFD30
    mov r0, #0
    str r0, [r1]
    ldr r1, =0xFFFFFC30
    mov r0, #0
    str r0, [r1]
    ldr r1, =0xFFFFF21C
    mov r0, #46
site at_slow_console
    str r0, [r1]
    bx lr

    function fault_twi_rhr_empty
    ldr r1, =0xFFFAC030
site at_twi_rhr_empty
    ldr r0, [r1]
    bx lr

/* The flash wait states lowered while MCK runs at 18.432 MHz: the next fetch is too fast. */
    function fault_flash_wait_states
    ldr r1, =0xFFFFFA00
    mov r0, #0
    str r0, [r1]
site at_flash_too_fast
    bx lr

/* A page programmed by code that runs from the flash: the next fetch meets a busy flash. */
    function fault_flash_busy
    ldr r1, =0x0027D000
    mov r0, #0
    str r0, [r1]
    ldr r1, =0xFFFFFA04
    ldr r0, =0x5A03E803
    str r0, [r1]
site at_flash_busy
    bx lr

/* A wait for interrupt with no interrupt source enabled: the core would sleep for ever. */
    function fault_wait_for_interrupt
    mov r0, #0
site at_wait_for_interrupt
    mcr p15, 0, r0, c7, c0, 4
    bx lr

/* A wait for interrupt with the system controller's source enabled in the AIC but no interrupt
   of the PIT or the DBGU enabled: nothing can assert the line. */
    function fault_wait_without_enables
    ldr r1, =0xFFFFF120
    mov r0, #2
    str r0, [r1]
    mov r0, #0
site at_wait_without_enables
    mcr p15, 0, r0, c7, c0, 4
    bx lr

/* A wait for interrupt with the PIT's interrupt enabled but nIRQ masked in the AIC (GMSK). */
    function fault_wait_masked_globally
    ldr r1, =0xFFFFFD30
    ldr r0, =0x0300047F
    str r0, [r1]
    ldr r1, =0xFFFFF120
    mov r0, #2
    str r0, [r1]
    ldr r1, =0xFFFFF138
    mov r0, #2
    str r0, [r1]
    mov r0, #0
site at_wait_masked_globally
    mcr p15, 0, r0, c7, c0, 4
    bx lr

/* Exceptions that the board takes through its vectors. */
    function raise_undefined_arm
site at_undefined_arm
    .word 0xE7F000F0
    bx lr

    function raise_breakpoint
site at_breakpoint
    bkpt #1
    bx lr

    function raise_swi
    push {lr}
    svc #0x12
    pop {pc}

    .thumb
    .thumb_func
    function raise_undefined_thumb
site at_undefined_thumb
    .short 0xDE01
    bx lr
