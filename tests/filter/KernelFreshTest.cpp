// A kernel that nobody has set up, as every host gets it: the services are
// counted but not logged. Its own program, since the filter's tests turn the
// log on before any test runs.
#include <gtest/gtest.h>

#include "host/Services.h"
#include "refhost/kernel/KernelInspect.h"

TEST(KernelFresh, CountsCallsButLogsNothing)
{
    void* block = hostAlloc(2, 8, __LINE__, u"fresh");
    ASSERT_NE(block, nullptr);
    hostFill(block, 0, 16);
    hostFree(block, __LINE__, u"fresh");
    EXPECT_EQ(kernelCallCount(KERNEL_ALLOC), 1);
    EXPECT_EQ(kernelCallCount(KERNEL_FILL), 1);
    EXPECT_EQ(kernelCallCount(KERNEL_FREE), 1);
    EXPECT_EQ(kernelLogSize(), 0);

    kernelSetLogging(1);
    hostFree(hostAlloc(1, 1, __LINE__, u"fresh"), __LINE__, u"fresh");
    EXPECT_EQ(kernelLogSize(), 2) << "the same calls are logged once the log is on";
}
