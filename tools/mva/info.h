// tools/mva/info.h: mva info, over the bounded walk of hosted/mvascan.h.
#pragma once
#include <stdio.h>
#include <string>
#include "hosted/mvascan.h"
#include "hosted/targets.h"

// The subcommand: prints to out; 0 when intact, 2 when damaged, 1 when the file cannot be read.
// With a target, the frames that would be shown late there and a summary line.
int infocommand(const std::string& path, bool frames, FILE* out, FILE* err, const pctarget* target = nullptr);
