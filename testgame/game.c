/* The test game: a small two-player fight that exercises the board the way
   the real games do. Each frame it waits for vertical blank (in the loop
   shape the run loop skips), reads both players and the DIP switches, moves
   two fighters, keeps credits, health, bars, timer and the other game-state
   bytes at the profile's RAM2 offsets (re-reading them every frame, so that
   what the program writes there takes effect), draws into the back
   framebuffer and flips. Interrupts: vertical blank, the disk and the
   Count/Compare timer. Built with TG_BENCH, it also runs the CPU
   benchmark's workloads when the host asks. */
#include "tg_board.h"

#define RAM2(off) ((volatile uint8_t*)(0x88000000u + (off)))
#define SR_IE 0x1u
#define SR_BEV 0x00400000u
#define IM_VBLANK 0x400u
#define IM_DISK 0x800u
#define IM_TIMER 0x8000u
#define TIMER_PERIOD 400000u

/* Buttons of the input word (pressed = set after complementing). */
enum { B_HQ = 1, B_HM = 2, B_HF = 4, B_LQ = 8, B_LM = 16, B_LF = 32, B_UP = 64, B_DOWN = 128,
       B_LEFT = 256, B_RIGHT = 512, B_START = 1024, B_COIN = 2048 };
enum { ATTRACT, FIGHT, ROUND_OVER };

/* The record the tests read at RAM2 offset TG_SHARED_OFF. */
struct shared_t {
    uint32_t magic;
    uint32_t frame;
    uint32_t vblanks;
    uint32_t timer_ticks;
    uint32_t disk_irqs;
    uint32_t state;
    uint32_t difficulty;  /* 0-4 from the settings block; 0xFF: block not valid */
    uint32_t hiscore;
    uint32_t dsw;
    uint32_t bad_exc;     /* Cause of the last unexpected exception */
    uint32_t selftest;    /* one bit per check that passed */
    uint32_t sounds;      /* commands sent */
    uint32_t last_sound;
    uint32_t rounds;
    uint32_t hiscore_writes;
    uint32_t inputs;      /* this frame's words: player 1 low half, player 2 high */
    uint8_t input_log[256]; /* per frame (index frame & 255): player 1's buttons 0-7 */
};
#define SHARED (*(volatile struct shared_t*)(0x88000000u + TG_SHARED_OFF))

/* The fighters live in a TLB-mapped page (virtual 0x00400000). */
struct fighter_t {
    float x, y, vy;
    int32_t cooldown, hit_flash, facing;
    uint64_t score;
};
struct arena_t {
    struct fighter_t f[2];
    uint64_t rng;
    uint32_t state_frames;
};
#define ARENA ((volatile struct arena_t*)0x00400000u)
#define ARENA_PHYS 0x08400000u

static volatile uint32_t disk_irq_seen;

#ifdef TG_BENCH
#include "work.h"

/* The benchmark build runs a workload when the host asks through this
   record at RAM2 offset TG_BENCH_OFF. */
struct bench_request_t {
    uint32_t request; /* set by the host, cleared when taken */
    uint32_t workload;
    uint32_t rounds;
    uint32_t done;
    uint32_t result_lo, result_hi;
};
#define BENCH_REQUEST (*(volatile struct bench_request_t*)(0x88000000u + TG_BENCH_OFF))
static volatile uint32_t bench_busy;
#endif

static uint8_t settings[32768] __attribute__((aligned(8)));
static uint32_t prev_in[2];
static uint32_t back;

void game_exc_entry(void);
uint64_t fpu_fr0_add(uint64_t a, uint64_t b);

static inline void cp0_set_compare_from_count(uint32_t d) {
    uint32_t c;
    __asm__ volatile("mfc0 %0, $9" : "=r"(c));
    c += d;
    __asm__ volatile("mtc0 %0, $11" ::"r"(c));
}

void game_exception(void) {
    uint32_t cause = cp0_cause();
    if (((cause >> 2) & 31) != 0) {
        /* Nothing here should fault: note it and step over the instruction. */
        uint32_t epc;
        __asm__ volatile("mfc0 %0, $14" : "=r"(epc));
        SHARED.bad_exc = cause;
        epc += 4;
        __asm__ volatile("mtc0 %0, $14" ::"r"(epc));
        return;
    }
    uint32_t status = cp0_status();
    uint32_t pend = cause & status & 0xFF00u;
    if (pend & IM_VBLANK) {
        /* The line stays high through the blank: mask it until the main
           loop has seen the blank end. */
        SHARED.vblanks++;
        cp0_set_status(status & ~IM_VBLANK);
    }
    if (pend & IM_DISK) {
        (void)IDE_REG(7);
        SHARED.disk_irqs++;
        disk_irq_seen = 1;
    }
    if (pend & IM_TIMER) {
        SHARED.timer_ticks++;
        cp0_set_compare_from_count(TIMER_PERIOD);
#ifdef TG_BENCH
        /* A workload keeps the main loop from unmasking the blank: the timer
           does it once the blank has ended, so that each frame's blank is
           still taken while the work runs. */
        if (bench_busy && !(cause & CAUSE_VBLANK)) cp0_set_status(cp0_status() | IM_VBLANK);
#endif
    }
}

/* The general exception vector (and the TLB refill one) jump to the entry
   in RAM2. */
static void install_vectors(void) {
    uint32_t target = (uint32_t)(uintptr_t)game_exc_entry;
    uint32_t hi = (target + 0x8000u) >> 16, lo = target & 0xFFFFu;
    const uint32_t stub[4] = {0x3C1A0000u | hi, 0x275A0000u | lo, 0x03400008u, 0};
    for (int i = 0; i < 4; i++) {
        ((volatile uint32_t*)0x80000000u)[i] = stub[i];
        ((volatile uint32_t*)0x80000180u)[i] = stub[i];
    }
}

/* One wired TLB pair: virtual 0x00400000-0x00401FFF onto RAM2. */
static void map_arena(void) {
    uint32_t lo0 = (ARENA_PHYS >> 12) << 6 | 0x1F, lo1 = ((ARENA_PHYS + 0x1000) >> 12) << 6 | 0x1F;
    __asm__ volatile(
        "mtc0 $0, $5\n\tmtc0 %0, $10\n\tmtc0 %1, $2\n\tmtc0 %2, $3\n\tmtc0 $0, $0\n\tnop\n\ttlbwi\n\t"
        "li $8, 1\n\tmtc0 $8, $6\n\tnop" ::"r"(0x00400000u),
        "r"(lo0), "r"(lo1)
        : "$8");
}

static int settings_block_valid(void) {
    uint32_t h = tg_settings_sum(settings + TG_SET_BLOCK_OFF, TG_SET_BLOCK_LEN);
    const uint32_t* w = (const uint32_t*)settings;
    if (TG_SET_RECORD1_OFF == 0) return w[TG_SET_CHECKSUM_OFF / 4] == h;
    const uint8_t* rec = settings + TG_SET_RECORD1_OFF;
    return ((const uint32_t*)rec)[1] == h && ((const uint32_t*)rec)[126] == tg_settings_sum(rec, 504);
}

/* Reads the settings area (interrupts still off: disk waits by polling). */
static void read_settings(void) {
    SHARED.difficulty = 0xFF;
    if (!tg_ide_read(0, 64, settings, 0x20)) return;
    if (settings_block_valid() && settings[TG_SET_DIFFICULTY_OFF] <= 4)
        SHARED.difficulty = settings[TG_SET_DIFFICULTY_OFF];
    const uint32_t* hs = (const uint32_t*)(settings + 512 * TG_HISCORE_LBA);
    if (hs[0] == TG_HISCORE_MAGIC) SHARED.hiscore = hs[1];
}

/* The record of a round as kept in the high-score sector, packed behind a
   one-byte tag so that copying it takes unaligned loads and stores. */
struct __attribute__((packed)) round_record_t {
    uint8_t tag;
    uint32_t winner;
    uint64_t score;
    uint32_t frame;
};

/* Writes the high-score sector back, waiting for the disk interrupt that the
   handler takes. */
static void write_hiscore(uint32_t winner, uint64_t score) {
    static uint32_t buf[128];
    for (int i = 0; i < 128; i++) buf[i] = 0;
    buf[0] = TG_HISCORE_MAGIC;
    buf[1] = SHARED.hiscore;
    buf[2] = ++SHARED.hiscore_writes;
    struct round_record_t r = {0x52, winner, score, SHARED.frame};
    *(struct round_record_t*)((uint8_t*)buf + 13) = r;
    disk_irq_seen = 0;
    tg_ide_lba(TG_HISCORE_LBA, 1);
    IDE_REG(7) = 0x30;
    uint32_t st = tg_ide_wait_not_busy();
    if (!(st & IDE_DRQ)) return;
    tg_ide_write_words((const uint16_t*)buf);
    for (uint32_t i = 0; i < 100000u && !disk_irq_seen; i++) {
    }
}

static void sound(uint32_t cmd) {
    tg_sound(cmd);
    SHARED.sounds++;
    SHARED.last_sound = cmd;
}

/* Dense cases with different work: compiled through a jump table. */
static __attribute__((noinline)) uint32_t jump_table_pick(uint32_t k, uint32_t v) {
    switch (k) {
    case 0: return v + 1;
    case 1: return v * 3;
    case 2: return v ^ 0x55;
    case 3: return v << 2;
    case 4: return v - 7;
    case 5: return (v >> 1) | 0x100;
    case 6: return v * v;
    case 7: return ~v & 0xFF;
    default: return 0;
    }
}

/* Checks run once at start; each passing check sets its bit in selftest. */
static void self_tests(void) {
    uint32_t ok = 0;
    /* 64-bit: the multiply against shift-and-add, the divide against its remainder. */
    volatile uint64_t a = 0x123456789ABCDEF1ull, b = 0x0FEDCBA987654321ull;
    uint64_t m = a * b, m2 = 0, bb = b;
    for (uint64_t aa = a; aa; aa >>= 1, bb <<= 1)
        if (aa & 1) m2 += bb;
    uint64_t q = a / 12345u, r = a % 12345u;
    if (m == m2 && q * 12345u + r == a && (uint64_t)((int64_t)b >> 17) == (b >> 17)) ok |= 1;
    /* Unaligned: a packed record copied field by field through lwl/lwr, ldl/ldr. */
    struct round_record_t src = {1, 2, 0x1122334455667788ull, 4}, dst;
    volatile uint8_t* raw = (volatile uint8_t*)&dst;
    dst = src;
    if (raw[5] == 0x88 && raw[12] == 0x11 && dst.frame == 4 && dst.score == src.score) ok |= 2;
    uint32_t t = 0;
    for (uint32_t k = 0; k < 8; k++) t = t * 7 + jump_table_pick(k, k + 3);
    if (t == 0x5D68E0u) ok |= 4;
    /* The mapped page reaches the physical page it was mapped to. */
    ARENA->rng = 0x9E3779B97F4A7C15ull;
    if (*(volatile uint64_t*)(0xA0000000u | (ARENA_PHYS + __builtin_offsetof(struct arena_t, rng))) ==
        0x9E3779B97F4A7C15ull)
        ok |= 8;
    /* The FPU in both register views gives the same sum. */
    volatile double x = 1.5, y = 2.25;
    union { double d; uint64_t u; } ux = {x}, uy = {y}, us = {x + y};
    if (fpu_fr0_add(ux.u, uy.u) == us.u && us.d == 3.75) ok |= 16;
    SHARED.selftest = ok;
}

static uint32_t read_inputs(int p) {
    uint32_t raw = IO32(p ? TG_REG_P2_SNDRST : TG_REG_P1_VIDEO);
    return ~raw & 0xFFFu;
}

static void start_round(void) {
    for (int p = 0; p < 2; p++) {
        volatile struct fighter_t* f = &ARENA->f[p];
        f->x = p ? 220.0f : 80.0f;
        f->y = 0.0f;
        f->vy = 0.0f;
        f->cooldown = 0;
        f->hit_flash = 0;
        f->facing = p ? -1 : 1;
        *RAM2(TG_HEALTH_OFF + p * TG_PLAYER_STRIDE) = TG_FULL_HEALTH;
        *RAM2(TG_BARS_OFF + p * TG_PLAYER_STRIDE) = 1;
        *RAM2(TG_BREAKER_OFF + p * TG_PLAYER_STRIDE) = 0;
        /* Player 1 is human; player 2 too once it has pressed start. */
        *RAM2(TG_CONTROL_OFF + p * TG_PLAYER_STRIDE + 1) = p == 0 ? 0x80 : 0;
        *RAM2(TG_CONTROL_OFF + p * TG_PLAYER_STRIDE + 3) = p == 0 ? 0 : 1;
    }
    ARENA->f[0].score = 0;
    ARENA->f[1].score = 0;
    *RAM2(TG_TIMER_OFF) = (SHARED.dsw & 1) ? 99 : 30;
    *RAM2(TG_CHECK1_OFF) = 0;
    *RAM2(TG_CHECK2_OFF) = 0;
    SHARED.state = FIGHT;
    ARENA->state_frames = 0;
}

/* An attack: strength 0-2, high or low. Returns the damage dealt. */
static uint32_t attack(int p, uint32_t button) {
    static const uint8_t damage[6] = {4, 8, 12, 3, 6, 10};
    static const uint8_t reach[6] = {36, 44, 52, 40, 48, 56};
    int k = 0;
    while (!(button & (1u << k))) k++;
    volatile struct fighter_t* me = &ARENA->f[p];
    volatile struct fighter_t* them = &ARENA->f[!p];
    me->cooldown = 12 + 4 * (k % 3);
    float dx = them->x - me->x;
    if (dx < 0) dx = -dx;
    float dy = them->y - me->y;
    if (dy < 0) dy = -dy;
    int low = k >= 3;
    if (dx > reach[k] || dy > 30.0f || (low && them->y > 10.0f)) return 0;
    volatile uint8_t* health = RAM2(TG_HEALTH_OFF + (!p) * TG_PLAYER_STRIDE);
    uint32_t h = *health, d = damage[k];
    *health = (uint8_t)(h > d ? h - d : 0);
    them->hit_flash = 8;
    me->score += (uint64_t)d * 100u;
    volatile uint8_t* reward = RAM2(TG_BREAKER_OFF + p * TG_PLAYER_STRIDE);
    uint32_t step = TG_BREAKER_FULL >= 3 * 0x40 ? 0x40 : 1, r = *reward + step;
    *reward = (uint8_t)(r > TG_BREAKER_FULL ? TG_BREAKER_FULL : r);
    sound(TG_SND_HIT);
    return d;
}

/* The computer's player 2: walks up and attacks, more often at higher
   difficulty. */
static uint32_t computer_input(void) {
    volatile struct fighter_t* me = &ARENA->f[1];
    float dx = ARENA->f[0].x - me->x;
    uint32_t diff = SHARED.difficulty <= 4 ? SHARED.difficulty : 2;
    uint64_t r = ARENA->rng;
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    ARENA->rng = r;
    if (dx > 40.0f) return B_RIGHT;
    if (dx < -40.0f) return B_LEFT;
    return (r % (48 - 8 * diff)) == 0 ? B_HM : 0;
}

static void move_fighter(int p, uint32_t in, uint32_t pressed) {
    volatile struct fighter_t* f = &ARENA->f[p];
    if (in & B_LEFT) f->x -= 2.0f;
    if (in & B_RIGHT) f->x += 2.0f;
    if (f->x < 0.0f) f->x = 0.0f;
    if (f->x > 300.0f) f->x = 300.0f;
    if ((pressed & B_UP) && f->y == 0.0f) f->vy = 6.0f;
    f->y += f->vy;
    if (f->y > 0.0f) f->vy -= 0.5f;
    else f->y = 0.0f, f->vy = 0.0f;
    f->facing = ARENA->f[!p].x > f->x ? 1 : -1;
    if (f->cooldown > 0) f->cooldown--;
    if (f->hit_flash > 0) f->hit_flash--;
    uint32_t atk = pressed & 0x3F;
    if (atk && f->cooldown == 0) attack(p, atk);
}

static void end_round(void) {
    uint32_t h0 = *RAM2(TG_HEALTH_OFF), h1 = *RAM2(TG_HEALTH_OFF + TG_PLAYER_STRIDE);
    uint32_t winner = h0 >= h1 ? 0 : 1;
    uint64_t score = ARENA->f[winner].score + (uint64_t)(winner ? h1 : h0) * 1000u;
    if (score > SHARED.hiscore) SHARED.hiscore = (uint32_t)score;
    SHARED.rounds++;
    *RAM2(TG_CHECK1_OFF) = 0xFF;
    *RAM2(TG_CHECK2_OFF) = 0xFF;
    sound(TG_SND_ROUND_END);
    write_hiscore(winner, score);
    SHARED.state = ROUND_OVER;
    ARENA->state_frames = 0;
}

static void update(uint32_t in0, uint32_t in1) {
    uint32_t p0 = in0 & ~prev_in[0], p1 = in1 & ~prev_in[1];
    volatile uint32_t* credits = (volatile uint32_t*)(0x88000000u + TG_CREDITS_OFF);
    if ((p0 | p1) & B_COIN) {
        if (*credits < 99) *credits += 1;
        sound(TG_SND_COIN);
    }
    ARENA->state_frames++;
    switch (SHARED.state) {
    case ATTRACT:
        if ((p0 & B_START) && *credits >= TG_CREDITS_TO_START) {
            *credits -= TG_CREDITS_TO_START;
            sound(TG_SND_START);
            start_round();
        }
        break;
    case FIGHT: {
        if (p1 & B_START) {
            *RAM2(TG_CONTROL_OFF + TG_PLAYER_STRIDE + 1) = 0x80;
            *RAM2(TG_CONTROL_OFF + TG_PLAYER_STRIDE + 3) = 0;
        }
        int human2 = (*RAM2(TG_CONTROL_OFF + TG_PLAYER_STRIDE + 1) & 0x80) &&
                     *RAM2(TG_CONTROL_OFF + TG_PLAYER_STRIDE + 3) == 0;
        if (!human2) {
            in1 = computer_input();
            p1 = in1;
        }
        move_fighter(0, in0, p0);
        move_fighter(1, in1, p1);
        volatile uint8_t* timer = RAM2(TG_TIMER_OFF);
        if (ARENA->state_frames % 60 == 0 && *timer > 0) *timer -= 1;
        if (*RAM2(TG_HEALTH_OFF) == 0 || *RAM2(TG_HEALTH_OFF + TG_PLAYER_STRIDE) == 0 || *timer == 0)
            end_round();
        break;
    }
    default:
        if (ARENA->state_frames >= 120) SHARED.state = ATTRACT;
        break;
    }
}

static void draw(volatile uint16_t* fb) {
    uint16_t bg = SHARED.state == FIGHT ? RGB15(2, 4, 10) : SHARED.state == ATTRACT ? RGB15(6, 2, 8) : RGB15(10, 2, 2);
    volatile uint64_t* w = (volatile uint64_t*)fb;
    uint64_t fill = bg * 0x0001000100010001ull;
    for (int i = 0; i < 320 * 200 / 4; i++) w[i] = fill;
    tg_rect(fb, 0, 200, 320, 40, RGB15(6, 10, 4));
    volatile uint32_t* credits = (volatile uint32_t*)(0x88000000u + TG_CREDITS_OFF);
    tg_number(fb, 4, 226, *credits, 2, 2, RGB15(31, 31, 0));
    tg_number(fb, 270, 226, SHARED.frame, 5, 2, RGB15(20, 20, 20));
    if (SHARED.state == ATTRACT) {
        tg_number(fb, 110, 90, SHARED.hiscore, 6, 4, RGB15(31, 31, 31));
        if ((SHARED.frame / 30) & 1) tg_rect(fb, 140, 130, 40, 8, RGB15(31, 31, 0));
        return;
    }
    for (int p = 0; p < 2; p++) {
        volatile struct fighter_t* f = &ARENA->f[p];
        uint32_t h = *RAM2(TG_HEALTH_OFF + p * TG_PLAYER_STRIDE);
        int bar = (int)(h * 120 / TG_FULL_HEALTH);
        tg_rect(fb, p ? 180 : 20, 8, 120, 10, RGB15(8, 0, 0));
        tg_rect(fb, p ? 300 - bar : 20, 8, bar, 10, RGB15(31, 24, 0));
        uint16_t c = f->hit_flash ? RGB15(31, 31, 31) : p ? RGB15(28, 4, 4) : RGB15(4, 8, 28);
        int x = (int)f->x, y = 200 - 40 - (int)f->y;
        tg_rect(fb, x, y, 20, 40, c);
        if (f->cooldown > 8) tg_rect(fb, f->facing > 0 ? x + 20 : x - 16, y + 10, 16, 6, RGB15(31, 31, 10));
    }
    tg_number(fb, 148, 6, *RAM2(TG_TIMER_OFF), 2, 2, RGB15(31, 31, 31));
}

#ifdef TG_BENCH
/* Runs a requested workload to its end, interrupts on, across as many
   frames as it takes. It comes after the frame's own work and flip, so the
   game's state and picture stay those of a normal frame. */
static void bench_serve(void) {
    if (!BENCH_REQUEST.request) return;
    BENCH_REQUEST.request = 0;
    bench_busy = 1;
    uint64_t r = bench_workload(BENCH_REQUEST.workload, (int)BENCH_REQUEST.rounds);
    bench_busy = 0;
    BENCH_REQUEST.result_lo = (uint32_t)r;
    BENCH_REQUEST.result_hi = (uint32_t)(r >> 32);
    BENCH_REQUEST.done = 1;
}
#endif

void game_main(void) {
    install_vectors();
    map_arena();
    SHARED.magic = 0x48534754u; /* "TGSH" */
    SHARED.dsw = IO32(TG_REG_DSW);
    read_settings();
    self_tests();
    SHARED.state = ATTRACT;
    *RAM2(TG_CHECK1_OFF) = 0xFF;
    *RAM2(TG_CHECK2_OFF) = 0xFF;

    cp0_set_compare_from_count(TIMER_PERIOD);
    cp0_set_status((cp0_status() & ~SR_BEV) | IM_DISK | IM_TIMER | SR_IE);
    for (;;) {
        tg_wait_vblank_end();
        cp0_set_status(cp0_status() | IM_VBLANK);
        tg_wait_vblank();
        uint32_t frame = ++SHARED.frame;
        uint32_t in0 = read_inputs(0), in1 = read_inputs(1);
        SHARED.inputs = in0 | in1 << 16;
        SHARED.input_log[frame & 255] = (uint8_t)in0;
        SHARED.dsw = IO32(TG_REG_DSW);
        update(in0, in1);
        prev_in[0] = in0;
        prev_in[1] = in1;
        back ^= 1;
        draw(back ? FB1 : FB0);
        IO32(TG_REG_P1_VIDEO) = back ? 4 : 0;
#ifdef TG_BENCH
        bench_serve();
#endif
    }
}
