/* The benchmark's stand-in game code as a game leaves it in RAM: code from
   0x88000000 (where the translator looks), data after it. The benchmark's
   boot ROM copies the whole image there; it is never run. */
ENTRY(_reset)
SECTIONS {
  . = 0x88000000;
  .text : { KEEP(*(.text.boot)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { _data_start = .; *(.data .data.*) *(.sdata .sdata.*) *(.got) . = ALIGN(8); _data_end = .; }
  _data_lma = _data_start;
  _gp = _data_start + 0x7ff0;
  .bss (NOLOAD) : { _bss_start = .; *(.sbss*) *(.bss*) *(COMMON) . = ALIGN(8); _bss_end = .; }
  _stack_top = 0x88400000;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
