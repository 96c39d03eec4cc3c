/* Basic types shared by the program and translated modules, and the records
 * of translated sound-DSP code. A module is compiled without the C library's
 * headers (REC_MODULE), so the types are then defined here from the
 * compiler's own built-ins. Plain C: GCC, Clang and TinyCC compile it. */
#ifndef REC_ABI_TYPES_H
#define REC_ABI_TYPES_H

#ifdef REC_MODULE
typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef int int32_t;
typedef unsigned int uint32_t;
typedef long long int64_t;
typedef unsigned long long uint64_t;
typedef __typeof__(sizeof(0)) size_t;
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 202311L)
typedef _Bool bool;
#define true 1
#define false 0
#endif
#define INT32_MIN (-2147483647 - 1)
#define INT64_MIN (-9223372036854775807LL - 1)
#else
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#endif

/* Translated sound-DSP code: entered with the DSP's pc at one of its words,
 * runs until the cycles are used up or the pc leaves what it can run, and
 * returns the cycles left. ok[k] != 0: program word base + k still holds
 * image[k]. *irq_done is set when it stops just after taking an interrupt. */
typedef int (*rec_dsp_fn_t)(int cycles, const uint8_t *ok, int *irq_done);

typedef struct rec_dsp_image {
    rec_dsp_fn_t fn;
    uint16_t base;
    uint16_t words;
    const uint32_t *image;
} rec_dsp_image_t;

#endif
