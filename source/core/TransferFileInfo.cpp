#include "core/TransferFileInfo.h"

// The record is complete in its header; this unit keeps the header compiled on its own.
