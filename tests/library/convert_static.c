/* The file layer linked wholly static: od_convert_file of INPUT to OUTPUT
   with the strategy LABEL, as its program converts it.
   Usage: convert_static INPUT OUTPUT LABEL */
#include <stdio.h>

#include "ordered_dither.h"

int main(int argc, char **argv) {
    char err[256];
    int code;
    if (argc != 4) {
        fprintf(stderr, "usage: convert_static INPUT OUTPUT LABEL\n");
        return 2;
    }
    code = od_convert_file(od_strategy_find(argv[3]), od_default_palette(), argv[1], argv[2], err, sizeof err);
    if (code != OD_OK) {
        fprintf(stderr, "convert_static: %s\n", err);
        return 1;
    }
    return 0;
}
