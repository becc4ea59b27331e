// hosted/playahead.h: the player's frames read and decoded ahead, on threads of their own, while
// playframe makes the hardware calls of the frame before: showmva, mva play, render and verify
// hosted. The calls and their order are the decoder's own, so the model's time and pictures are
// those of a player that decodes every frame itself.
#pragma once

// From now on every file openmva opens is decoded ahead (on: true), or playframe decodes every
// frame itself again (false). A file open at the time goes on as it began.
void playahead(bool on);
