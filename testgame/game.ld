/* The game image: loaded from the disk to the start of RAM2 and run there.
   The stack sits below the second game's state bytes near the top of RAM2. */
ENTRY(_start)
SECTIONS {
  . = 0x88000000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) *(.got) . = ALIGN(512); }
  _image_end = .;
  _gp = . + 0x7ff0;
  .bss (NOLOAD) : { _bss_start = .; *(.sbss*) *(.bss*) *(COMMON) . = ALIGN(8); _bss_end = .; }
  ASSERT(_bss_end <= 0x88070000, "the game overlaps its shared record")
  _stack_top = 0x88700000;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
