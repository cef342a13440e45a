// The paced wait of the serial layer (engine/core/blockingwait.cpp): what a
// program without a display can call too.
#pragma once

// Waits the given seconds. On the GUI thread the windows go on painting
// meanwhile, but no other program callback runs inside the wait.
void Delay(double seconds);
