#pragma once
#include "service/DemoService.h"

namespace demo {

// The school service's pages: welcome page and the pages the demo links to.
void RegisterWelcomeRoutes(SoupServer* server, const Options& options);
// The parent check, the teacher-lock query and the teacher's page.
void RegisterLockRoutes(SoupServer* server, const Options& options);
// The update server: manifest and files from Options::updateDir.
void RegisterUpdateRoutes(SoupServer* server, const Options& options);

}  // namespace demo
