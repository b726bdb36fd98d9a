/* The program the tests execute: prints its arguments, one per line, and
 * the variable EXEC_CALLER_ENV, then exits 0. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    printf("argc %d\n", argc);
    for (int i = 0; i < argc; i++) printf("[%d] %s\n", i, argv[i]);
    const char* env = getenv("EXEC_CALLER_ENV");
    printf("env %s\n", env != NULL ? env : "(none)");
    return 0;
}
