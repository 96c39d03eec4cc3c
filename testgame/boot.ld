/* The boot ROM: code and constants in the ROM (at its KSEG0 alias), data,
   .bss and stack in RAM0 below the framebuffers. */
ENTRY(_reset)
MEMORY { ROM (rx) : ORIGIN = 0x9FC00000, LENGTH = 512K   RAM (rw) : ORIGIN = 0x80010000, LENGTH = 128K }
SECTIONS {
  .text : { KEEP(*(.text.boot)) *(.text .text.*) } > ROM
  .rodata : { *(.rodata .rodata.*) } > ROM
  .data : { _data_start = .; *(.data .data.*) *(.sdata .sdata.*) *(.got) . = ALIGN(8); _data_end = .; } > RAM AT> ROM
  _data_lma = LOADADDR(.data);
  _gp = _data_start + 0x7ff0;
  .bss (NOLOAD) : { _bss_start = .; *(.sbss*) *(.bss*) *(COMMON) . = ALIGN(8); _bss_end = .; } > RAM
  _stack_top = ORIGIN(RAM) + LENGTH(RAM);
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
