// dos/showmva.cpp: SHOWMVA.COM: the player exactly as the hosted showmva runs it, on real ports.
#include "player/player.h"

int main(int argc, char** argv) { return showmva(argc, argv); }
