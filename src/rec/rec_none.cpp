// This program links no translated code in: modules are loaded at run time.
#include "rec/rec_abi.h"

extern "C" const rec_module_t* rec_module_init(const rec_host_t*) { return nullptr; }
