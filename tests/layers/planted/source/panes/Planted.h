#pragma once
// A pane reaches neither the main window nor the queue: both includes are refused.
#include "mainwindow/MainFrame.h"
#include "queue/QueueListCtrl.h"
