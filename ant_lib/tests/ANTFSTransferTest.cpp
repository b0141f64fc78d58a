// Transfers of the ANT-FS host over the simulated air, against the client engine and against a
// client written out in the test.

#include <gtest/gtest.h>

#include "ANTFSOnAir.h"
#include "LargestAllocation.h"
#include "ant_lib/system/CRC.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting(size_t size, uint8_t from = 1) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(from + 3 * i);
    return b;
}

TEST_F(ScriptedFixture, AnAnnouncedFileTooLargeIsRefusedWithoutRoomBeingMadeForIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes block = counting(64);
    const uint16_t crc = CRC_Calc16(block.data(), 64);
    for (const uint32_t announced : {512u << 20, 0xFFFFFFFFu}) {
        SCOPED_TRACE(announced);
        client->setAnswer([block, crc, announced](const Bytes& c) {
            return c[1] == 0x09 ? ScriptedClient::downloadAnswer(0, announced, block, crc)
                                : Bytes{};
        });
        LargestAllocation::watch();
        ASSERT_EQ(host.Download(5, 0, 0), 1);
        EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_REJECT);
        const size_t largest = LargestAllocation::stop();
        if (LargestAllocation::available())
            EXPECT_LT(largest, 1u << 20);
        EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
        uint32_t done = 0, total = 0;
        EXPECT_FALSE(host.GetDownloadStatus(&done, &total));
    }

    // Asked for at most 64 bytes of it, the host takes them.
    ASSERT_EQ(host.Download(5, 0, 64), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), block);

    // A block whose length its header overstates is asked for again, not read past its end.
    auto answers = std::make_shared<int>(0);
    client->setAnswer([&, answers](const Bytes& c) {
        if (c[1] != 0x09)
            return Bytes{};
        Bytes out = ScriptedClient::downloadAnswer(0, 64, block, crc);
        if (++*answers == 1)
            out[4] = out[5] = out[6] = out[7] = 0xFF;
        return out;
    });
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), block);
    EXPECT_EQ(*answers, 2);
}

}  // namespace
