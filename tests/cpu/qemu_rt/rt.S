/* Entry and exit of the generated sequences. A sequence may change every
   register, so the C context and the register dump go through a control
   block at a fixed low address, reachable as offset($0) without a base. */
#define CTL 0x1000
#define CTL_RESULTS (CTL + 96)
#define CTL_AT (CTL + 104)

    .set noreorder
    .set noat
    .text
    .globl fw_enter
/* fw_enter(register table, slot address, result record): the slot's own
   prologue loads every register from the table in $31. */
fw_enter:
    .irp r, 16, 17, 18, 19, 20, 21, 22, 23
    sd $\r, CTL + 8 * (\r - 16)($0)
    .endr
    sd $28, CTL + 64($0)
    sd $29, CTL + 72($0)
    sd $30, CTL + 80($0)
    sd $31, CTL + 88($0)
    sd $6, CTL_RESULTS($0)
    move $31, $4
    jr $5
    nop

/* Every slot ends with a jump here: dump all registers, HI and LO into the
   result record, then return to fw_enter's caller. */
    .section .fwepi,"ax",@progbits
    .globl fw_epilogue
fw_epilogue:
    sd $1, CTL_AT($0)
    ld $1, CTL_RESULTS($0)
    sd $0, 0($1)
    .irp r, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    sd $\r, 8 * \r($1)
    .endr
    mfhi $2
    sd $2, 256($1)
    mflo $2
    sd $2, 264($1)
    ld $2, CTL_AT($0)
    sd $2, 8($1)
    .irp r, 16, 17, 18, 19, 20, 21, 22, 23
    ld $\r, CTL + 8 * (\r - 16)($0)
    .endr
    ld $28, CTL + 64($0)
    ld $29, CTL + 72($0)
    ld $30, CTL + 80($0)
    ld $31, CTL + 88($0)
    jr $31
    nop
