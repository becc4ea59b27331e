// converter/main.cpp: the buildmva program; everything happens in the driver.
#include "converter/driver.h"

int main(int argc, char** argv) { return buildmva(argc, argv); }
