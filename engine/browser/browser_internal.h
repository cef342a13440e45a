// The browser's share in the engine's start and stop.
#pragma once

namespace engine::browser {

// Before the application object is made: the attribute and the environment
// the web engine reads when it starts (no sandbox as root, no GPU when there
// is none). Variables the user set are kept.
void prepareEnvironment();
// Closes every browser instance; before the application object goes.
void closeAll();

}  // namespace engine::browser
