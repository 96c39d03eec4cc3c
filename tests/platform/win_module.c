/* A module for the Windows platform tests to load. */
__declspec(dllexport) int win_module_answer(void) { return 42; }
