// Boot pages for the DCS sound board's ROMs.
#include <cstdio>

#include "dspasm.h"

bool dspasm_boot_page(const dspasm_program_t& prog, std::vector<uint8_t>* out, char* err, size_t errlen)
{
    uint32_t end = 0;
    for (const dspasm_word_t& w : prog.pm) {
        if (w.addr >= 0x400) {
            snprintf(err, errlen, "program word at 0x%04x is outside internal program RAM", w.addr);
            return false;
        }
        if (w.addr + 1u > end)
            end = w.addr + 1u;
    }
    if (!prog.dm.empty()) {
        snprintf(err, errlen, "the boot loader does not load data memory (.var with values)");
        return false;
    }
    // end is one past the highest address, and the page is rounded up to whole groups of eight:
    // words at 0-9 give end 10, n = 17 / 8 - 1 = 1 and a 16-word page; with no words, n is 0 and
    // eight zero words are written.
    uint32_t n = end ? (end + 7) / 8 - 1 : 0;
    std::vector<uint32_t> words((n + 1) * 8, 0);
    // Addresses with no word stay zero, and a later word at the same address replaces an earlier
    // one.
    for (const dspasm_word_t& w : prog.pm)
        words[w.addr] = w.value;
    out->assign(words.size() * 4, 0);
    for (size_t k = 0; k < words.size(); k++) {
        (*out)[4 * k] = (uint8_t)(words[k] >> 16);
        (*out)[4 * k + 1] = (uint8_t)(words[k] >> 8);
        (*out)[4 * k + 2] = (uint8_t)words[k];
    }
    (*out)[3] = (uint8_t)n;
    return true;
}
