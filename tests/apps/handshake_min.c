#define HANDSHAKE_MIN
#include "handshake_err.c"
