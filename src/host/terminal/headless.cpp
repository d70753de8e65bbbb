// The headless console has no behaviour beyond its header; this unit keeps the
// host library's file list complete.
#include "host/terminal/headless.h"
