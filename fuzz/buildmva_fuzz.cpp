// fuzz/buildmva_fuzz.cpp: libFuzzer entry for fuzzbuildmva (fuzz/targets.h).
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzbuildmva(data, size);
    return 0;
}
