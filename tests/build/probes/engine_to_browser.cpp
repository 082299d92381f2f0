// Must not compile: the engine layer cannot reach the features above it.
#include "browser/tabs/UnitChromiumPageControl.h"
