#pragma once
/* The diagnostic and test switches (the SM2_* environment variables). The
   program reads them once at start-up into `diag`; the modules consult the
   record and never the environment, so a test sets a field instead of a
   variable. All zero is a normal run. C and C++ both read it (the DSP core
   is C). */
#include <stdbool.h>
#include <stdint.h>

typedef struct diag_t {
    /* Start-up. */
    bool console;                 /* SM2_CONSOLE: standard error stays the console */
    const char* dsw;              /* SM2_DSW: DIP word in hex */
    const char* disk;             /* SM2_DISK: "instant" or another disk speed */
    const char* load_module;      /* SM2_LOAD_MODULE: a module file to take into use */
    bool build;                   /* SM2_BUILD: headless runs build the module when none is cached */
    bool norec;                   /* SM2_NOREC: translated code stays off */
    const char* build_with;       /* SM2_BUILD_WITH: the only compiler to try */
    /* Headless runs. */
    const char* reset_test;       /* SM2_RESET_TEST */
    const char* switch_test;      /* SM2_SWITCH_TEST */
    bool history;                 /* SM2_HISTORY */
    const char* wav;              /* SM2_WAV */
    const char* poke;             /* SM2_POKE */
    const char* training;         /* SM2_TRAINING: frame from which training mode is on */
    bool speed;                   /* SM2_SPEED */
    const char* dump_at;          /* SM2_DUMP_AT */
    bool dis_ram;                 /* SM2_DIS_RAM */
    const char* interp_hist;      /* SM2_INTERP_HIST */
    /* The board, the CPU and the devices. */
    uint32_t desync_at;           /* SM2_DESYNC_AT: frame of the deliberate desync, 0 = none */
    const char* cover;            /* SM2_COVER: coverage file (turns translated code off) */
    bool log_exc;                 /* SM2_LOG_EXC */
    bool dump_on_exc;             /* SM2_DUMP_ON_EXC */
    bool log_ide;                 /* SM2_LOG_IDE */
    bool log_sound;               /* SM2_LOG_SOUND */
    bool noadsp;                  /* SM2_NOADSP: sound programs are interpreted */
    /* The window. */
    const char* display_hz;       /* SM2_DISPLAY_HZ: the display's refresh rate instead of the one SDL reads */
    const char* virtual_pads;     /* SM2_VIRTUAL_PADS: virtual controllers to attach, comma separated */
} diag_t;

#ifdef __cplusplus
extern "C" diag_t diag;
#else
extern diag_t diag;
#endif
