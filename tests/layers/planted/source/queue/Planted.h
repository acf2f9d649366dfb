#pragma once
// The queue shares its floor with the panes and includes none of them: refused.
#include "panes/RemoteListCtrl.h"
