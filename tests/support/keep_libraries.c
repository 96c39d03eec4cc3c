// Preloaded into the sanitizer build's tests: libraries stay loaded to the
// end, so LeakSanitizer, which looks at the process at exit, can still name
// the library (the OpenGL driver and its LLVM, X11, SDL's back ends) that
// kept memory, and the suppressions by library apply. The driver keeps no
// frame pointers: the library allocating is all a leak's trace holds.
int dlclose(void* handle);

int dlclose(void* handle) {
    (void)handle;
    return 0;
}
