{ Sound driver of the test game, grown from the tone player: two voices
  mixed into the output, each started by a command and silenced when its
  time runs out, so a new command on one voice never cuts the other.

  Host command: its low 6 bits select an entry of the command table in the
  ROMs (4 bytes at TABLE_ROM + 4 x command): voice (0 or 1), pitch step
  through the 256-entry waveform per sample, level (volume = level / 256),
  and length in units of 4 output buffers (8.2 ms). At 31250 Hz a step of s
  plays 31250 * s / 256 Hz. Table and waveform share one ROM page, which
  stays selected after start-up. }

.const TABLE_ROM = 0x103000;          // ROM 1, byte 0x3000
.const WAVE_ROM = 0x103100;           // ROM 1, byte 0x3100: 256 big-endian samples
.const BANK = 0x3000;                 // ROM bank register
.const WINDOW = 0x2000;               // ROM window
.const LATCH = 0x3400;                // host command latch
.const AUTOBUF = 0x3FEF;              // SPORT1 autobuffer control
.const SYSCTL = 0x3FFF;               // system control
.const VOL0 = 0x0100;                 // voice volumes and times left, in the board's RAM
.const VOL1 = 0x0101;
.const LEFT0 = 0x0102;
.const LEFT1 = 0x0103;

.dm 0x3800; .var buf[64];             // transmit autobuffer (16-word aligned)
.dm 0x3900; .var wave[256];           // waveform (256-word aligned: circular)

.org 0x0000; JUMP start;
.org 0x0004; JUMP irq2;               // host command
.org 0x0010; JUMP irq1;               // autobuffer wrapped

.org 0x0020;
start:
    AX0 = WAVE_ROM >> 12; DM(BANK) = AX0;
    I0 = WINDOW + (WAVE_ROM & 0xFFF); M0 = 1; L0 = 0;
    I2 = ^wave; M2 = 1; L2 = 0;
    AY0 = 0xFF;
    CNTR = %wave;
    DO copy UNTIL CE;
        AX0 = DM(I0, M0);             // high byte
        AR = AX0 AND AY0;
        SR = LSHIFT AR BY 8 (LO);
        AX1 = DM(I0, M0);             // low byte
        AF = AX1 AND AY0;
        AR = SR0 OR AF;
copy:   DM(I2, M2) = AR;

    I1 = ^wave; L1 = %wave; M1 = 0;   // voice 0: pointer, step in M1
    I2 = ^wave; L2 = %wave; M2 = 0;   // voice 1: pointer, step in M2
    AX0 = 0;
    DM(VOL0) = AX0; DM(VOL1) = AX0; DM(LEFT0) = AX0; DM(LEFT1) = AX0;
    I4 = ^buf; L4 = %buf; M5 = 1;
    AX0 = 0x0882; DM(AUTOBUF) = AX0;  // transmit autobuffer through I4/M5
    AX0 = 0x0800; DM(SYSCTL) = AX0;   // SPORT1 on, external clock
    ICNTL = 2;                        // IRQ1 edge (the autobuffer pulses it), IRQ2 level
    IMASK = 0x24;
    TX1 = AX0;
main:
    IDLE;
    JUMP main;

irq2:
    AX0 = DM(LATCH);
    AY0 = 0x3F;
    AR = AX0 AND AY0;
    SR = LSHIFT AR BY 2 (LO);
    AY0 = WINDOW + (TABLE_ROM & 0xFFF);
    AR = SR0 + AY0;
    I0 = AR; M0 = 1; L0 = 0;
    AY0 = 0xFF;
    AX0 = DM(I0, M0);
    AF = AX0 AND AY0;                 // voice
    AX0 = DM(I0, M0);
    AR = AX0 AND AY0;
    SI = AR;                          // step
    AX0 = DM(I0, M0);
    AR = AX0 AND AY0;
    SR = LSHIFT AR BY 7 (LO);
    MY0 = SR0;                        // level / 256 as a 1.15 fraction
    AX0 = DM(I0, M0);
    AR = AX0 AND AY0;
    SR = LSHIFT AR BY 2 (LO);         // length in buffers
    AR = PASS AF;
    IF NE JUMP second;
    M1 = SI;
    DM(VOL0) = MY0;
    DM(LEFT0) = SR0;
    RTI;
second:
    M2 = SI;
    DM(VOL1) = MY0;
    DM(LEFT1) = SR0;
    RTI;

irq1:
    I5 = ^buf; M6 = 1; L5 = 0;
    MY0 = DM(VOL0);
    MY1 = DM(VOL1);
    CNTR = %buf;
    DO fill UNTIL CE;
        MX0 = DM(I1, M1);
        MR = MX0 * MY0 (SS);
        MX1 = DM(I2, M2);
        MR = MR + MX1 * MY1 (SS);
fill:   DM(I5, M6) = MR1;
    AY0 = 1;
    AX0 = DM(LEFT0);                  // voice 0's time: silent when it runs out
    AR = AX0 - AY0;
    IF LT JUMP done0;
    DM(LEFT0) = AR;
    IF NE JUMP done0;
    DM(VOL0) = AR;
done0:
    AX0 = DM(LEFT1);
    AR = AX0 - AY0;
    IF LT JUMP done1;
    DM(LEFT1) = AR;
    IF NE JUMP done1;
    DM(VOL1) = AR;
done1:
    RTI;
