#include "sim/serial_peer.h"
