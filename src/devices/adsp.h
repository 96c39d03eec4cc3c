#pragma once
// The sound board's ADSP-2105 core (one per process). The semantics live in
// adsp_core.h; adsp.c is its interpreter, run loop and the registry of
// translated sound code.
#include "devices/adsp_core.h"

#ifdef __cplusplus
extern "C" {
#endif

void adsp_init(const adsp_hooks_t *hooks);
void adsp_reset(void);
void adsp_set_irq(int line, int state);
void adsp_pulse_irq(int line);
void adsp_run(int cycles);
size_t adsp_state(void *buffer, bool load);
/* Whether a blob holds a record the core can run from (checked before any
 * part of a state is restored). */
bool adsp_state_valid(const void *buffer);
uint32_t *adsp_internal_pm(void);
adsp_t *adsp_core(void);
size_t adsp_core_size(void);
uint16_t adsp_pc(void);

void adsp_use_code(const rec_dsp_image_t *images, int count);
void adsp_code_reload(void);
void adsp_pm_changed(uint16_t addr);

#ifdef __cplusplus
}
#endif
