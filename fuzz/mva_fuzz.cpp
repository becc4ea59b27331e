// fuzz/mva_fuzz.cpp: libFuzzer entry for fuzzmva (fuzz/targets.h).
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzmva(data, size);
    return 0;
}
