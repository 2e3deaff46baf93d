/* Built with "sdcc -mmcs51 blink-sdcc.c" (SDCC 4.2) into blink-sdcc.ihx. Toggles P1 from a table in code memory. */
#include <8051.h>

__code const unsigned char pattern[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

void wait(unsigned int n) {
    while (n--) {
    }
}

void main(void) {
    unsigned char i = 0;
    for (;;) {
        P1 = pattern[i++ & 7];
        wait(20000);
    }
}
