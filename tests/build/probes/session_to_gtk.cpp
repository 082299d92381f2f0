// Must not compile: the update session (its check, index rules and download
// loop) cannot reach the toolkit, so that it is tested without a display.
#include <gtk/gtk.h>
