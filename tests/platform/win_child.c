/* A child for the Windows platform tests: writes its arguments after the
   program name, one per line between brackets, and exits with the status
   given by the first. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) printf("[%s]\n", argv[i]);
    fflush(stdout);
    return argc > 1 ? atoi(argv[1]) : 0;
}
