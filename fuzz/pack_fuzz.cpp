// fuzz/pack_fuzz.cpp: libFuzzer entry for buildmva on animations described by the input
// (fuzzanimation in fuzz/targets.h): the frame packing and the run encoders on pictures, with
// every converted frame replayed and compared.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> fli = fuzzanimation(data, size);
    if (fuzzbuildmva(fli.data(), fli.size()) != 0)
        fuzzfail("a whole-frame animation was not converted");
    return 0;
}
