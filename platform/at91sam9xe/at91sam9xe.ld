/* Images for the AT91SAM9XE512: code and constants run from the internal flash; the thread
   stacks, data, heap and the trap stack live in the internal SRAM. */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
/* The entry is the reset vector, where the core starts through the mirror at address 0. */
ENTRY(zel_vectors)

MEMORY
{
    flash (rx)  : ORIGIN = 0x00200000, LENGTH = 512K
    sram  (rwx) : ORIGIN = 0x00300000, LENGTH = 32K
}

/* Start-up and every trap but the interrupt run here, at the top of the SRAM; the heap stops below it. */
zel_trap_stack_size = 512;

SECTIONS
{
    .vectors :
    {
        KEEP(*(.vectors))
    } > flash

    .text :
    {
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > flash

    .ARM.exidx :
    {
        *(.ARM.exidx .ARM.exidx.*)
    } > flash

    .init_array :
    {
        . = ALIGN(4);
        zel_init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        zel_init_array_end = .;
    } > flash

    /* The main thread's stack at the bottom of the SRAM: an overflow leaves the memory rather
       than running into another thread's stack. Painted at start-up, so never cleared. The
       interrupt stack comes last; its top is IRQ mode's stack pointer from reset on. */
    .stacks (NOLOAD) :
    {
        KEEP(*(.bss.zel_stack_main))
        KEEP(*(.bss.zel_stack_idle))
        KEEP(*(.bss.zel_stack_irq))
        zel_irq_stack_top = .;
    } > sram

    .data :
    {
        . = ALIGN(4);
        zel_data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        zel_data_end = .;
    } > sram AT > flash
    zel_data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        zel_bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        zel_bss_end = .;
    } > sram

    zel_heap_start = ALIGN(8);
    zel_trap_stack_top = ORIGIN(sram) + LENGTH(sram);
    zel_heap_limit = zel_trap_stack_top - zel_trap_stack_size;
    ASSERT(zel_heap_start <= zel_heap_limit, "the SRAM image leaves no room for the trap stack")

    /* The programs never end: nothing runs at exit. */
    /DISCARD/ :
    {
        *(.fini_array .fini_array.*)
        *(.fini)
    }
}
