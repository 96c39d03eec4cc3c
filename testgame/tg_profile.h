/* What differs between the two builds of the test program: the board
   register addresses the two games wire differently, the disk geometry, the
   RAM2 offsets of the game-state bytes and the form of the settings block.
   Included by the MIPS code and by the host disk tool. */
#ifndef TG_PROFILE_H
#define TG_PROFILE_H

#if defined(TG_GAME_SM1)
#define TG_REG_P1_VIDEO 0x10000080u
#define TG_REG_P2_SNDRST 0x10000088u
#define TG_REG_SNDSTAT 0x10000090u
#define TG_REG_SNDDATA 0x10000098u
#define TG_REG_DSW 0x100000A0u
#define TG_REG_MISC_OUT 0x100000B0u
#define TG_CYLINDERS 419u
#define TG_HEADS 13u
#define TG_SECTORS 47u
#define TG_CREDITS_OFF 0x8BE00u /* the game has no credits address: kept beside the rest */
#define TG_CREDITS_TO_START 1u
#define TG_HEALTH_OFF 0x8BC55u
#define TG_BARS_OFF 0x8BC8Fu
#define TG_CONTROL_OFF 0x8BC00u
#define TG_TIMER_OFF 0x884F8u
#define TG_CHECK1_OFF 0x884F9u
#define TG_CHECK2_OFF 0x884FAu
#define TG_BREAKER_OFF 0x8BCBBu
#define TG_BREAKER_FULL 3u
#define TG_SET_CHECKSUM_OFF 0u
#define TG_SET_BLOCK_OFF 0x1A00u
#define TG_SET_BLOCK_LEN 0x200u
#define TG_SET_DIFFICULTY_OFF 0x1A18u
#define TG_SET_RECORD1_OFF 0x1800u
#define TG_SET_RECORD2_OFF 0x2400u
#define TG_NAME_TAG 1u
#elif defined(TG_GAME_SM2)
#define TG_REG_P1_VIDEO 0x10000098u
#define TG_REG_P2_SNDRST 0x10000090u
#define TG_REG_SNDSTAT 0x10000080u
#define TG_REG_SNDDATA 0x100000A0u
#define TG_REG_DSW 0x10000088u
#define TG_REG_MISC_OUT 0x100000B8u
#define TG_CYLINDERS 1463u
#define TG_HEADS 13u
#define TG_SECTORS 47u
#define TG_CREDITS_OFF 0x7FF124u
#define TG_CREDITS_TO_START 2u
#define TG_HEALTH_OFF 0x7FC105u
#define TG_BARS_OFF 0x7FC13Fu
#define TG_CONTROL_OFF 0x7FC0B0u
#define TG_TIMER_OFF 0x7F7A10u
#define TG_CHECK1_OFF 0x7F7A11u
#define TG_CHECK2_OFF 0x7F7A12u
#define TG_BREAKER_OFF 0x7FBEB5u
#define TG_BREAKER_FULL 0xC0u
#define TG_SET_CHECKSUM_OFF 0xA00u
#define TG_SET_BLOCK_OFF 0xA04u
#define TG_SET_BLOCK_LEN 0x58u
#define TG_SET_DIFFICULTY_OFF 0xA1Cu
#define TG_SET_RECORD1_OFF 0u
#define TG_SET_RECORD2_OFF 0u
#define TG_NAME_TAG 2u
#else
#error "build with TG_GAME_SM1 or TG_GAME_SM2"
#endif

#define TG_PLAYER_STRIDE 0x100u
#define TG_FULL_HEALTH 120u

/* Disk layout: sectors 0-63 are the settings area; the game image follows
   behind a header sector. */
#define TG_HISCORE_LBA 60u
#define TG_HISCORE_MAGIC 0x53484754u /* "TGHS" */
#define TG_IMAGE_HDR_LBA 64u
#define TG_IMAGE_MAGIC 0x4D474754u /* "TGGM" */
#define TG_RAM2_LOAD 0x88000000u

/* Where the game keeps the record the tests read (RAM2 offset). */
#define TG_SHARED_OFF 0x70000u
/* The benchmark build's request record (RAM2 offset), clear of the image,
   the shared record and every game-state byte. */
#define TG_BENCH_OFF 0x78000u

/* Sound commands. */
#define TG_SND_COIN 0x10u
#define TG_SND_START 0x11u
#define TG_SND_HIT 0x12u
#define TG_SND_ROUND_END 0x13u

/* The games' settings checksum: a 33-bit shift register fed with each byte. */
static inline unsigned tg_settings_sum(const unsigned char* p, unsigned n) {
    unsigned long long h = 1;
    for (unsigned i = 0; i < n; i++) {
        unsigned long long t = ((h >> 1) | ((h & 1) << 32)) ^ ((h << 12) & 0xFFFFFFFFull);
        h = t ^ p[i] ^ ((t >> 20) & 0xFFF);
    }
    return (unsigned)h;
}

#endif
