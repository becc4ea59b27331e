// converter/packers.cpp: the packers' threads for the conversion driver (packers.h): a ring of
// frames in flight, each with its record; the packers take the frames in the order handed over,
// each into its own plan, and the driver takes the records back in that order.
#include "converter/packers.h"

#if defined(MVA_PACKERS)
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "converter/frameplan.h"

namespace {

// A frame of little change is packed in microseconds, about what a thread's sleep and wake-up
// cost: so a waiting side first looks again for a while (some tens of microseconds) and only
// then sleeps, and the other side wakes only a sleeper.
enum { looksbeforesleep = 4000 };

inline void lookagain()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

struct packercrew {
    // A heavy frame's packing costs about three times its reading: four packers keep up with the
    // reader with some to spare, and more only wait on it.
    enum { packersmost = 4 };
    struct slot {
        packsource source;
        uint8_t* record = nullptr;
        size_t size = 0;
        std::atomic<unsigned> packed{0};  // the frame whose record is here, plus 1; 0: none yet
    };
    unsigned packercount = 0, slotcount = 0;
    slot* slots = nullptr;
    frameplan* plans[packersmost] = {};
    std::thread threads[packersmost];
    std::atomic<unsigned> handed{0};  // frames handed over
    std::atomic<unsigned> next{0};    // the next frame a packer takes
    std::atomic<bool> ending{false};
    std::atomic<int> sleepers{0};  // packers and the driver asleep or on their way to sleep
    std::mutex lock;
    std::condition_variable wake;

    // Waits until ready() holds: looks, then sleeps until a change is told.
    template <class condition> void await(condition ready)
    {
        for (int i = 0; i < looksbeforesleep; i++) {
            if (ready())
                return;
            lookagain();
        }
        std::unique_lock<std::mutex> held(lock);
        sleepers++;
        wake.wait(held, ready);
        sleepers--;
    }
    // Tells a change to whoever sleeps: after the change, so a sleeper sees it when it looks again.
    void tell()
    {
        if (sleepers.load() > 0) {
            std::lock_guard<std::mutex> held(lock);
            wake.notify_all();
        }
    }

    void run(unsigned packer)
    {
        for (;;) {
            unsigned n = next.load();
            await([&] { return (n = next.load()) < handed.load() || ending.load(); });
            if (n >= handed.load())
                return;  // ending, and every frame handed over taken
            if (!next.compare_exchange_strong(n, n + 1))
                continue;  // another packer took it
            slot& s = slots[n % slotcount];
            const packsource& f = s.source;
            s.size = packrecord(f.n, *plans[packer], s.record, f.current, f.previous, f.twoback,
                                f.currentpalette, f.previouspalette);
            s.packed.store(n + 1);
            tell();
        }
    }

    ~packercrew()
    {
        ending.store(true);
        {
            std::lock_guard<std::mutex> held(lock);
            wake.notify_all();
        }
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        for (frameplan* p : plans)
            free(p);
        for (unsigned i = 0; slots != nullptr && i < slotcount; i++)
            free(slots[i].record);
        delete[] slots;
    }
};

packercrew* startpackers()
{
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors < 3)
        return nullptr;  // the reader and one packer would only take turns
    packercrew* crew = new (std::nothrow) packercrew;
    if (crew == nullptr)
        return nullptr;
    const unsigned most = packercrew::packersmost, wanted = processors - 1 < most ? processors - 1 : most;
    // Twice the packers and the two frames each is compared with, so that the reader seldom waits.
    crew->slotcount = 2 * wanted + 2;
    crew->slots = new (std::nothrow) packercrew::slot[crew->slotcount];
    bool ok = crew->slots != nullptr;
    for (unsigned i = 0; ok && i < crew->slotcount; i++)
        ok = (crew->slots[i].record = (uint8_t*)malloc(packrecordbytes)) != nullptr;
    for (unsigned p = 0; ok && p < wanted; p++) {
        crew->plans[p] = (frameplan*)calloc(1, sizeof(frameplan));
        ok = crew->plans[p] != nullptr;
    }
    for (unsigned p = 0; ok && p < wanted; p++) {
        try {
            crew->threads[p] = std::thread(&packercrew::run, crew, p);
            crew->packercount++;
        } catch (...) {
            break;  // as many packers as there were threads to be had
        }
    }
    if (!ok || crew->packercount == 0) {
        delete crew;
        return nullptr;
    }
    return crew;
}

unsigned packerslots(const packercrew* crew) { return crew->slotcount; }

void handtopackers(packercrew* crew, unsigned i, const packsource& source)
{
    packercrew::slot& s = crew->slots[i % crew->slotcount];
    s.source = source;
    crew->handed.store(i + 1);
    crew->tell();
}

bool packedyet(packercrew* crew, unsigned i)
{
    return crew->slots[i % crew->slotcount].packed.load() == i + 1;
}

const uint8_t* takepacked(packercrew* crew, unsigned i, size_t& size)
{
    packercrew::slot& s = crew->slots[i % crew->slotcount];
    crew->await([&] { return s.packed.load() == i + 1; });
    size = s.size;
    return s.record;
}

void stoppackers(packercrew* crew) { delete crew; }
#endif
