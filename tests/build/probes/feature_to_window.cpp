// Must not compile: the features (tabs, locks, downloads, the file scheme)
// cannot reach the main window's headers; they ask the window through their
// host interfaces. The test expects the compiler to say so.
#include "browser/window/UnitMain.h"
