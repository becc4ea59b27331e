// fuzz/fli_fuzz.cpp: libFuzzer entry for fuzzfli (fuzz/targets.h).
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzfli(data, size);
    return 0;
}
