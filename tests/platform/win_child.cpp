// A child for the Windows platform tests: writes its arguments after the
// program name, one per line between brackets, and exits with the status
// given by the first. With "exec" first it starts itself afresh through the
// platform layer with the rest of its arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc > 1 && !strcmp(argv[1], "exec")) {
        argv[1] = argv[0];
        char err[256];
        plat_exec_self(argv + 1, err, sizeof err);
        printf("exec failed: %s\n", err);
        return 99;
    }
    for (int i = 1; i < argc; i++) printf("[%s]\n", argv[i]);
    fflush(stdout);
    return argc > 1 ? atoi(argv[1]) : 0;
}
