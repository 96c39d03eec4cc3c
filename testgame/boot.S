/* Reset entry of the boot ROM. The ROM is linked at its cached alias
   0x9FC00000 so that its disk waits run in KSEG0, where the run loop looks
   for idle loops; the CPU starts at the uncached 0xBFC00000 and jumps over. */
    .set noreorder
    .set noat
    .section .text.boot, "ax"
    .globl _reset
_reset:
    la    $8, 1f
    jr    $8
    nop
1:  lui   $8, 0x2440          /* Status: CU1, FR, BEV; ERL, EXL and IE clear */
    mtc0  $8, $12
    mtc0  $0, $13             /* Cause: no software interrupts */
    mtc0  $0, $9              /* Count */
    li    $8, -1
    mtc0  $8, $11             /* Compare far away */
    mtc0  $0, $6              /* Wired */
    mtc0  $0, $5              /* PageMask: 4 KB */
    mtc0  $0, $4              /* Context */
    /* Every TLB entry gets a distinct unmapped address so none can match. */
    li    $9, 0
    li    $10, 48
    mtc0  $0, $2
    mtc0  $0, $3
2:  sll   $11, $9, 13
    lui   $12, 0x8000
    or    $11, $11, $12
    mtc0  $11, $10            /* EntryHi */
    mtc0  $9, $0              /* Index */
    nop
    tlbwi
    addiu $9, $9, 1
    bne   $9, $10, 2b
    nop
    mtc0  $0, $10
    la    $sp, _stack_top
    la    $gp, _gp
    la    $8, _data_lma
    la    $9, _data_start
    la    $10, _data_end
3:  beq   $9, $10, 4f
    nop
    lw    $11, 0($8)
    sw    $11, 0($9)
    addiu $8, $8, 4
    b     3b
    addiu $9, $9, 4
4:  la    $9, _bss_start
    la    $10, _bss_end
5:  beq   $9, $10, 6f
    nop
    sw    $0, 0($9)
    b     5b
    addiu $9, $9, 4
6:  jal   boot_main
    nop
    jr    $2                  /* the game's entry point */
    nop

/* With BEV set exceptions come here; the boot code takes none, so any is a
   fault: show it as a red screen with the cause and stop. */
    .org 0x200
    b     boot_fault
    nop
    .org 0x380
    b     boot_fault
    nop
boot_fault:
    mfc0  $4, $13
    mfc0  $5, $14
    la    $8, boot_show_fault
    jalr  $8
    nop
7:  b     7b
    nop
