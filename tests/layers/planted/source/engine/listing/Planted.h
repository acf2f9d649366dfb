#pragma once
// The listing parser uses only core and platform: sockets are above it.
#include "sockets/AsyncSocketEx.h"
