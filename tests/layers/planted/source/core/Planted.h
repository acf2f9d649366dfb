#pragma once
// A record of the core that reaches up into the engine: the layer check must refuse it.
#include "engine/MainThread.h"
