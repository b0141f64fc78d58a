// Firmware files as the firmware control point loads them: the first byte chooses a single image
// file, a package of images, or a record (hex) file; the rest is the file. A loaded image holds
// code and is encoded into upload packets to the end, for both bootloader command versions; a
// kept record is whole.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/firmware/VLHexParser.h"
#include "VLConnector/firmware/VLVBFirmware.h"
#include "platform/fuzzing/FuzzInput.h"
#include "platform/fuzzing/ScratchFiles.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A loaded image is code to send: every block holds some, and its upload ends with the
// end-of-transfer packet.
void upload(VLVBFirmware& image) {
    image.firmwareInfo();
    image.ulBaseAddress();
    if (image.codeSize() == 0)
        fail("an image without code was loaded");
    for (const auto& block : image.codeBlocks())
        if (block->length() == 0)
            fail("a block without code was loaded");
    for (uint8_t version : {1, 2}) {
        image.setBootloadCommandVersion(version);
        image.resetCodePointer();
        // Every packet moves on by at least one byte of some block, or ends the transfer: an
        // upload with more packets than that never ends.
        const size_t limit = static_cast<size_t>(image.codeSize()) + 4 * image.codeBlockCount() + 8;
        size_t packets = 0;
        uint8_t last = 0;
        for (std::vector<uint8_t> packet; (last = image.encodeDataPacket(packet)) != 0;
             packet.clear()) {
            if (++packets > limit)
                fail("the upload does not end");
            if (last == 0x07 && image.hasDataToSend())
                fail("data left after the end of the transfer");
        }
        if (image.hasDataToSend())
            fail("the upload stopped before its end");
    }
}

// A kept record is whole: its data are hexadecimal pairs, as many as its count.
void checkRecords(const VLHexParser& parser) {
    for (const VLHexDataLine& line : parser.programLines()) {
        if (line.length <= 0 || line.data.size() != 2 * static_cast<size_t>(line.length) ||
            line.getBytes().size() != static_cast<size_t>(line.length))
            fail("a record was kept that is not whole");
        for (char c : line.data)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                fail("a record was kept with data that is not hexadecimal");
        line.addressAsNumber();
        line.lineAsString();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VLSilentDebugLogger quiet;
    VLDebugLogger::setDelegate(&quiet);
    platform::fuzzing::FuzzInput input(data, size);
    uint8_t kind = input.byte() % 3;
    std::string path = platform::fuzzing::writeScratchFile("firmware.txt", input.rest());
    switch (kind) {
        case 0: {
            VLVBFirmware image;
            if (image.loadFromFile(path))
                upload(image);
            break;
        }
        case 1: {
            VLVBFirmwarePackage package;
            package.loadFromFile(path);
            for (const auto& image : {package.firmwareA, package.firmwareB,
                                      package.firmwareAEncyrpted, package.firmwareBEncyrpted})
                if (image)
                    upload(*image);
            break;
        }
        default: {
            VLHexParser parser;
            parser.parseHexFile(path);
            checkRecords(parser);
            break;
        }
    }
    return 0;
}
