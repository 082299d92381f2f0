// Must not compile: the display-free rules of the browser cannot reach the
// toolkit's widgets, so they stay testable without a display.
#include <gtkmm.h>
