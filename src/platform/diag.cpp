/*
 * Defines the single shared `diag` record that C and C++ modules both declare.
 */
#include "platform/diag.h"

// As a global it starts zeroed until start-up fills it.
diag_t diag;
