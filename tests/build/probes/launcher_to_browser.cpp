// Must not compile: the launcher exports only its own folder (and links the
// platform's file routines), not the rest of the source tree.
#include "browser/window/UnitMain.h"
