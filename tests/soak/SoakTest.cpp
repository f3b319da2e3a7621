// A seeded soak of the save and load entries, for both data types: random
// images saved through fltSave and loaded back through fltLoad (Group 4
// through the reference fax codec), with random caps on the data reads and
// a random kernel fault on either side. Every run must end with a status
// (the fault's, when it fired), the saved pixels when the load met no
// fault, and the kernel's books clean. Fixed seed and count.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/FaultPlan.h"
#include "fuzz/RoundTrip.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

namespace {

const uint32_t SEED = 0x50A4;
const int RUNS = 600;  // per data type

using Random = std::mt19937;

int32_t between(Random& random, int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(random);
}

struct SoakImage {
    SavedImage shape;
    Bytes pixels;
};

// Mostly small images; now and then a single wide row, whose runs pass 16 bits.
SavedImage randomShape(Random& random)
{
    SavedImage s{};
    bool wide = between(random, 0, 19) == 0;
    s.width = wide                         ? between(random, 65000, 140000)
              : between(random, 0, 3) == 0 ? between(random, 0, 9)
                                           : between(random, 1, 1500);
    s.height = wide ? 1 : between(random, 0, 12);
    s.bytesPerRow = (s.width + 7) / 8 + between(random, 0, 3);
    s.bottomUp = between(random, 0, 3) == 0;
    s.colour0 = HostColour{uint8_t(between(random, 0, 255)), uint8_t(between(random, 0, 255)),
                           uint8_t(between(random, 0, 255)), 0};
    return s;
}

// Runs of random lengths, short or long, of alternating colour.
Bytes randomPixels(Random& random, const SavedImage& s)
{
    Bytes pixels(size_t(s.bytesPerRow) * size_t(s.height) + 1, 0);  // +1: storage, even when empty
    int32_t longest = 1 << between(random, 0, 14);
    bool black = between(random, 0, 1);
    for (int32_t y = 0; y < s.height; y++) {
        uint8_t* row = pixels.data() + size_t(y) * size_t(s.bytesPerRow);
        for (int32_t x = 0; x < s.width;) {
            int32_t run = between(random, 1, longest);
            for (int32_t i = x; black && i < x + run && i < s.width; i++)
                row[i / 8] |= uint8_t(0x80 >> (i % 8));
            x += run;
            black = !black;
        }
    }
    return pixels;
}

// Half the runs arm nothing; the others one fault of the kinds that side meets.
FaultPlan randomFault(Random& random, bool load)
{
    static const FaultKind LOAD_KINDS[] = {FAULT_ALLOC, FAULT_OPEN, FAULT_READ, FAULT_FORCED_READ};
    static const FaultKind SAVE_KINDS[] = {FAULT_ALLOC, FAULT_OPEN, FAULT_SHORT_WRITE};
    FaultPlan plan;
    if (between(random, 0, 1) == 0) return plan;
    plan.kind = load ? LOAD_KINDS[between(random, 0, 3)] : SAVE_KINDS[between(random, 0, 2)];
    plan.nth = between(random, 1, 4);
    plan.readResult = FORCED_READ_RESULTS[between(random, 0, 5)];
    return plan;
}

struct Tally {
    int saved = 0, loaded = 0, faultsFired = 0, capped = 0;
};

// Rows of no pixels too, either data type (Group 4: one vertical code each).
int32_t expectedSave(const FaultPlan& fault)
{
    return faultFired(fault) ? saveFaultStatus(fault) : int32_t(STATUS_OK);
}

void saveAndLoad(Random& random, const ScratchDir& dir, int32_t formatId, Tally* tally)
{
    SoakImage image{randomShape(random), {}};
    image.pixels = randomPixels(random, image.shape);
    image.shape.pixels = image.pixels.data();
    Bytes expected = pixelsAsLoaded(image.shape);  // before the save turns bottom-up rows over

    RefBitmap bitmap;
    refBitmapInit(&bitmap, image.shape.width, image.shape.height);
    bitmap.record.bytesPerRow = image.shape.bytesPerRow;
    bitmap.record.orientation = image.shape.bottomUp ? 4 : 1;
    bitmap.palette[0] = image.shape.colour0;
    bitmap.pixels = image.pixels.data();
    std::u16string name = dir.hostName("soak.rl");
    SaveRequest save = refSaveRequest(name.c_str(), &bitmap, formatId);
    FaultPlan saveFault = randomFault(random, false);
    kernelReset();
    armFault(saveFault);
    int32_t status = filter().save(&save);
    bool fired = faultFired(saveFault);
    EXPECT_EQ(status, expectedSave(saveFault));
    expectKernelClean();
    tally->faultsFired += fired;
    if (status != STATUS_OK) return;
    tally->saved++;

    RefBitmap loaded;
    refBitmapInit(&loaded, image.shape.width, image.shape.height);
    Bytes pixels(expected.size() + 1, 0xA5);
    loaded.pixels = pixels.data();
    LoadRequest load = refLoadRequest(name.c_str(), &loaded);
    FaultPlan loadFault = randomFault(random, true);
    bool capped = between(random, 0, 1) == 0;
    kernelReset();
    if (capped) kernelCapReads(uint32_t(between(random, 1, 2100)), between(random, 2, 4));
    armFault(loadFault);
    status = filter().load(&load);
    fired = faultFired(loadFault);
    EXPECT_EQ(status, fired ? loadFaultStatus(loadFault) : STATUS_OK);
    if (!fired) {
        EXPECT_EQ(Bytes(pixels.begin(), pixels.end() - 1), expected);
    }
    expectKernelClean();
    tally->faultsFired += fired;
    tally->capped += capped;
    tally->loaded += status == STATUS_OK;
}

void soak(int32_t formatId)
{
    Random random(SEED);
    ScratchDir dir;
    Tally tally;
    for (int run = 0; run < RUNS && !testing::Test::HasFailure(); run++) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        saveAndLoad(random, dir, formatId, &tally);
    }
    // The schedule really mixed clean runs, capped reads and fired faults.
    EXPECT_GT(tally.loaded, RUNS / 4);
    EXPECT_GT(tally.capped, RUNS / 8);
    EXPECT_GT(tally.faultsFired, RUNS / 8);
}

TEST(Soak, RunLengthSaveAndLoadUnderFaults)
{
    soak(FORMAT_ID_RUN_LENGTH);
}

TEST(Soak, Group4SaveAndLoadUnderFaults)
{
    soak(FORMAT_ID_GROUP4);
}

}  // namespace
