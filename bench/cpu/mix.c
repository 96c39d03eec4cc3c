/* The second workload, shaped like a game's main loop rather than like a
   numeric kernel: a switch-driven state machine over a byte buffer, search
   and sort of a linked list, small integer matrix products and CRC-16. */
#include <stdint.h>

#include "work.h"

/* The buffer holds 2048 bytes; scan reads all of them, while crc16 reads only the first 512. */
#define MIX_BYTES 2048
#define MIX_NODES 256

typedef struct node {
    struct node* next;
    int32_t key;
    int32_t val;
} node_t;

static uint8_t buf[MIX_BYTES];
static node_t nodes[MIX_NODES];
static int32_t ma[4][4], mb[4][4], mc[4][4];

/* The state is shared by bench_mix, list_work and matrix_work through the pointer, so the fixed
   order of their calls fixes every value drawn; the low 8 bits of the state are dropped. */
static uint32_t rng_next(uint32_t* s) {
    *s = *s * 1103515245u + 12345u;
    return *s >> 8;
}

/* A token scanner: numbers, names, operators, spaces and escapes, each state
   one case of the switch as compilers turn it into a jump table. */
static uint32_t scan(const uint8_t* p, int n) {
    /* A token still open when the buffer ends is neither added to sum nor counted in toks. */
    enum { START, NUM, NAME, OP, SPACE, ESC, HEX, COMMENT } st = START;
    uint32_t acc = 0, toks = 0, sum = 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = p[i];
        switch (st) {
        /* START sorts each byte by range: 0..31 goes to SPACE, 32..63 to NUM, 64..127 to NAME, and
           so on up to 224..255 for COMMENT. For example, byte 53 enters NUM with acc 5. */
        case START:
            if (c < 32) st = SPACE;
            else if (c < 64) st = NUM, acc = c & 15;
            else if (c < 128) st = NAME, acc = c;
            else if (c < 160) st = OP;
            else if (c < 192) st = ESC;
            else if (c < 224) st = HEX, acc = 0;
            else st = COMMENT;
            break;
        case NUM:
            /* A byte outside 32..63 ends the number and is consumed here; unlike SPACE, it is not
               looked at again as the start of the next token. */
            if (c >= 32 && c < 64) acc = acc * 10 + (c & 15);
            else sum += acc, toks++, st = START;
            break;
        case NAME:
            if (c >= 64 && c < 128) acc = (acc << 5) ^ (acc >> 27) ^ c;
            else sum ^= acc, toks++, st = START;
            break;
        case OP:
            /* OP swallows the byte after the operator, whatever it is; an odd byte returns to
               START, an even one to SPACE. */
            sum += (uint32_t)c * 3u, toks++, st = c & 1 ? START : SPACE;
            break;
        case SPACE:
            /* The i-- rereads the byte in START, and START never sends a byte of 32 or more back
               to SPACE, so this cannot loop. */
            if (c >= 32) st = START, i--;
            break;
        case ESC:
            /* The low bit of the byte is shifted into sum, and sum's top bit falls off. */
            sum = (sum << 1) | (c & 1), st = START;
            break;
        case HEX:
            acc = (acc << 4) | (c & 15);
            /* Bit 4 of a byte ends the hex token after its nibble is taken in; past 8 nibbles, the
               oldest ones fall out of acc. */
            if (c & 16) sum += acc, toks++, st = START;
            break;
        case COMMENT:
            if (c == 255 || c < 8) st = START;
            break;
        }
    }
    return sum * 31u + toks;
}

/* Insertion sort of the list by key, then a search for every tenth key. */
static uint32_t list_work(uint32_t* s) {
    for (int i = 0; i < MIX_NODES; i++) {
        nodes[i].key = (int32_t)(rng_next(s) & 0xFFFF);
        nodes[i].val = i;
        nodes[i].next = i + 1 < MIX_NODES ? &nodes[i + 1] : 0;
    }
    node_t* sorted = 0;
    /* Each node goes before the first sorted node whose key is not smaller, so among equal keys
       the later array entry ends up first. */
    for (node_t* n = &nodes[0]; n;) {
        /* The next node is saved here because n->next is overwritten when n is linked in. */
        node_t* next = n->next;
        node_t** at = &sorted;
        while (*at && (*at)->key < n->key) at = &(*at)->next;
        n->next = *at;
        *at = n;
        n = next;
    }
    uint32_t h = 0;
    for (int i = 0; i < MIX_NODES; i += 10) {
        /* The loop searches the keys of entries 0, 10, …, 250; the first match wins, so for a
           repeated key pos and val come from the duplicate that sorts first. */
        int32_t want = nodes[i].key;
        int pos = 0;
        for (node_t* n = sorted; n; n = n->next, pos++)
            if (n->key == want) {
                h = h * 33u + (uint32_t)pos + (uint32_t)n->val;
                break;
            }
    }
    return h;
}

static uint32_t matrix_work(uint32_t* s) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) ma[i][j] = (int32_t)(rng_next(s) & 255) - 128, mb[i][j] = (int32_t)(rng_next(s) & 63);
    uint32_t h = 0;
    for (int rep = 0; rep < 8; rep++) {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                int32_t v = 0;
                for (int k = 0; k < 4; k++) v += ma[i][k] * mb[k][j];
                mc[i][j] = v;
            }
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) ma[i][j] = mc[i][j] >> 6, h += (uint32_t)mc[i][j];
    }
    return h;
}

static uint16_t crc16(const uint8_t* p, int n) {
    /* The CRC is taken most significant bit first from an all-ones start, with no final inversion;
       each byte is XORed into the high half, then shifted through eight steps. */
    uint16_t c = 0xFFFF;
    while (n--) {
        c ^= (uint16_t)(*p++ << 8);
        for (int k = 0; k < 8; k++) c = c & 0x8000 ? (uint16_t)((c << 1) ^ 0x1021) : (uint16_t)(c << 1);
    }
    return c;
}

uint64_t bench_mix(int rounds) {
    uint32_t s = 12345;
    uint64_t h = 0;
    for (int r = 0; r < rounds; r++) {
        /* The buffer is refilled every round, and its 2048 draws come before those of list_work
           and matrix_work. */
        for (int i = 0; i < MIX_BYTES; i++) buf[i] = (uint8_t)rng_next(&s);
        /* Each stage's result is multiplied in by 31, so swapping two stages changes h. */
        h = h * 31 + scan(buf, MIX_BYTES);
        h = h * 31 + list_work(&s);
        h = h * 31 + matrix_work(&s);
        h = h * 31 + crc16(buf, MIX_BYTES / 4);
    }
    return h;
}
