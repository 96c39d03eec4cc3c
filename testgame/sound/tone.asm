{ Tone player for the DCS board, booted from the sound ROMs' first page.

  Host command (16 bits): high byte = pitch step through the 256-entry
  waveform per sample (0 = stop), low byte = level (volume = level / 256).
  At 31250 Hz a step of s plays 31250 * s / 256 Hz.

  The waveform lives in the ROMs as 256 big-endian 16-bit samples (two ROM
  bytes each) at ROM word WAVE_ROM; start-up copies it through the banked
  window into internal data memory, where playback walks it as a circular
  buffer. SPORT1 plays a 64-sample autobuffer on the board's external frame
  clock; its wrap interrupt (IRQ1) refills the whole buffer, which stays
  ahead of the transmitter because one sample costs far fewer than the 320
  cycles between two transmits. }

.const WAVE_ROM = 0x103100;           // ROM 1, byte 0x3100
.const BANK = 0x3000;                  // ROM bank register
.const WINDOW = 0x2000;                // ROM window
.const LATCH = 0x3400;                 // host command latch
.const AUTOBUF = 0x3FEF;               // SPORT1 autobuffer control
.const SYSCTL = 0x3FFF;                // system control
.const VOL = 0x0100;                   // current volume, in the board's RAM

.dm 0x3800; .var buf[64];              // transmit autobuffer (16-word aligned)
.dm 0x3900; .var wave[256];            // waveform (256-word aligned: circular)

.org 0x0000; JUMP start;
.org 0x0004; JUMP irq2;                // host command
.org 0x0010; JUMP irq1;                // autobuffer wrapped

.org 0x0020;
start:
    AX0 = WAVE_ROM >> 12; DM(BANK) = AX0;
    I0 = WINDOW + (WAVE_ROM & 0xFFF); M0 = 1; L0 = 0;
    I2 = ^wave; M2 = 1; L2 = 0;
    AY0 = 0xFF;
    CNTR = %wave;
    DO copy UNTIL CE;
        AX0 = DM(I0, M0);              // high byte
        AR = AX0 AND AY0;
        SR = LSHIFT AR BY 8 (LO);
        AX1 = DM(I0, M0);              // low byte
        AF = AX1 AND AY0;
        AR = SR0 OR AF;
copy:   DM(I2, M2) = AR;

    I1 = ^wave; L1 = %wave; M1 = 0;    // playback pointer, step in M1
    AX0 = 0; DM(VOL) = AX0;
    I4 = ^buf; L4 = %buf; M5 = 1;
    AX0 = 0x0882; DM(AUTOBUF) = AX0;   // transmit autobuffer through I4/M5
    AX0 = 0x0800; DM(SYSCTL) = AX0;    // SPORT1 on, external clock
    ICNTL = 2;                         // IRQ1 edge (the autobuffer pulses it), IRQ2 level
    IMASK = 0x24;
    TX1 = AX0;
main:
    IDLE;
    JUMP main;

irq2:
    AX0 = DM(LATCH);
    AY0 = 0xFF;
    AR = AX0 AND AY0;
    SR = LSHIFT AR BY 7 (LO);          // level / 256 as a 1.15 fraction
    AY1 = SR0;
    SI = AX0;
    SR = LSHIFT SI BY -8 (LO);
    M1 = SR0;
    AR = PASS SR0;
    IF NE JUMP keep;
    AY1 = 0;                           // step 0: stop
keep:
    DM(VOL) = AY1;
    RTI;

irq1:
    I5 = ^buf; M6 = 1; L5 = 0;
    MY0 = DM(VOL);
    CNTR = %buf;
    DO fill UNTIL CE;
        MX0 = DM(I1, M1);
        MR = MX0 * MY0 (SS);
fill:   DM(I5, M6) = MR1;
    RTI;
