// Firmware files as the firmware control point loads them: the first byte chooses a single image
// file, a package of images, or a record (hex) file; the rest is the file. A loaded image is then
// encoded into upload packets to the end, for both bootloader command versions.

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

void upload(VLVBFirmware& image) {
    image.firmwareInfo();
    image.codeSize();
    image.ulBaseAddress();
    for (uint8_t version : {1, 2}) {
        image.setBootloadCommandVersion(version);
        image.resetCodePointer();
        // Every packet moves on by at least one byte of some block, or ends the transfer: an
        // upload with more packets than that never ends.
        const size_t limit = static_cast<size_t>(image.codeSize()) + 4 * image.codeBlockCount() + 8;
        size_t packets = 0;
        for (std::vector<uint8_t> packet; image.encodeDataPacket(packet) != 0; packet.clear()) {
            if (++packets > limit) {
                std::fprintf(stderr, "the upload does not end\n");
                std::abort();
            }
        }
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
            for (const VLHexDataLine& line : parser.programLines()) {
                line.getBytes();
                line.addressAsNumber();
                line.lineAsString();
            }
            break;
        }
    }
    return 0;
}
