// Must not compile: a library that links only the platform layer cannot reach
// the browser's headers. The test expects the compiler to say so.
#include "browser/window/UnitMain.h"
