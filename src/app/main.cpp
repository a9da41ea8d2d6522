/*
 * Hands the process's arguments to processEntry and returns its exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
    return posella::processEntry(argc, argv);
}
