// fuzz/arguments_fuzz.cpp: libFuzzer entry for buildmva's command line on a fixed small animation
// (fuzzarguments in fuzz/targets.h): windows, speeds, options and output names.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzarguments(data, size);
    return 0;
}
