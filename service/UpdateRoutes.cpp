#include "service/Routes.h"

namespace demo {

// The update server's routes arrive with the updater.
void RegisterUpdateRoutes(SoupServer*, const Options&) {}

}  // namespace demo
