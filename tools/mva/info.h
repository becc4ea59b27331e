// tools/mva/info.h: mva info, over the bounded walk of hosted/mvascan.h.
#pragma once
#include <stdio.h>
#include <string>
#include "hosted/mvascan.h"

// The subcommand: prints to out; 0 when intact, 2 when damaged, 1 when the file cannot be read.
int infocommand(const std::string& path, bool frames, FILE* out, FILE* err);
