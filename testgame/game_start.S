/* Entry of the game image at the start of RAM2, and its exception entry,
   which the vector at 0x80000180 jumps to. */
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    lui   $8, 0x2440          /* CU1, FR, BEV; interrupts off until set up */
    mtc0  $8, $12
    la    $sp, _stack_top
    la    $gp, _gp
    la    $9, _bss_start
    la    $10, _bss_end
1:  beq   $9, $10, 2f
    nop
    sw    $0, 0($9)
    b     1b
    addiu $9, $9, 4
2:  jal   game_main
    nop
3:  b     3b
    nop

/* Saves the registers the C handler may change on the interrupted stack,
   calls game_exception and returns with eret. */
    .globl game_exc_entry
game_exc_entry:
    daddiu $sp, $sp, -192
    sd    $1, 0($sp)
    sd    $2, 8($sp)
    sd    $3, 16($sp)
    sd    $4, 24($sp)
    sd    $5, 32($sp)
    sd    $6, 40($sp)
    sd    $7, 48($sp)
    sd    $8, 56($sp)
    sd    $9, 64($sp)
    sd    $10, 72($sp)
    sd    $11, 80($sp)
    sd    $12, 88($sp)
    sd    $13, 96($sp)
    sd    $14, 104($sp)
    sd    $15, 112($sp)
    sd    $24, 120($sp)
    sd    $25, 128($sp)
    sd    $31, 136($sp)
    mfhi  $8
    sd    $8, 144($sp)
    mflo  $8
    sd    $8, 152($sp)
    jal   game_exception
    nop
    ld    $8, 144($sp)
    mthi  $8
    ld    $8, 152($sp)
    mtlo  $8
    ld    $1, 0($sp)
    ld    $2, 8($sp)
    ld    $3, 16($sp)
    ld    $4, 24($sp)
    ld    $5, 32($sp)
    ld    $6, 40($sp)
    ld    $7, 48($sp)
    ld    $8, 56($sp)
    ld    $9, 64($sp)
    ld    $10, 72($sp)
    ld    $11, 80($sp)
    ld    $12, 88($sp)
    ld    $13, 96($sp)
    ld    $14, 104($sp)
    ld    $15, 112($sp)
    ld    $24, 120($sp)
    ld    $25, 128($sp)
    ld    $31, 136($sp)
    daddiu $sp, $sp, 192
    eret
    nop

/* The same double addition with the FPU in its 32-register-pair view
   (Status.FR clear), where a double lives in an even/odd pair of 32-bit
   registers: returns the high word of a + b, given a and b as word pairs. */
    .globl fpu_fr0_add
fpu_fr0_add:
    mfc0  $8, $12
    lui   $9, 0x0400
    nor   $9, $9, $0
    and   $9, $8, $9
    mtc0  $9, $12             /* FR off */
    nop
    nop
    dsrl32 $10, $4, 0
    mtc1  $4, $f0
    mtc1  $10, $f1
    dsrl32 $10, $5, 0
    mtc1  $5, $f2
    mtc1  $10, $f3
    add.d $f4, $f0, $f2
    mfc1  $11, $f4
    mfc1  $2, $f5
    dsll32 $2, $2, 0
    dsll32 $11, $11, 0
    dsrl32 $11, $11, 0
    or    $2, $2, $11
    mtc0  $8, $12             /* FR back on */
    nop
    jr    $31
    nop
