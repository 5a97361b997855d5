/* A program that does link the C library's stdio, at the toolchain's default addresses: the
   image checks must refuse it. */
#include <stdio.h>

int main(void) {
    printf("%d\n", 42);
    return 0;
}
