#pragma once
// A firmware image of the SDK maker's devices, loaded from its text file (address lines, hex
// code lines, comment lines with version, checksums and sizes) into code blocks of at most 1024
// bytes, and encoded one packet at a time for the firmware control point: block start, data,
// block end, end of transfer. A package holds up to four such images, one per flash bank.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"

class VLVBCodeBlock {
  public:
    static constexpr int kCapacity = 1024;

    explicit VLVBCodeBlock(uint32_t startAddress) : ulStartAddress_(startAddress) {}
    static std::shared_ptr<VLVBCodeBlock> initWithAddress(uint32_t address) {
        return std::make_shared<VLVBCodeBlock>(address);
    }

    bool addByte(uint8_t byte);
    // Copies up to `count` bytes from the cursor and advances it; the count copied.
    int copyBytes(int count, std::vector<uint8_t>& intoData);
    int copyBytes(int count, uint8_t* intoBuffer);
    // [0x04, start address]; the packet length.
    int encodeStartPacket(std::vector<uint8_t>& packet);
    // [0x06, block length]; the packet length.
    int encodeEndPacket(std::vector<uint8_t>& packet);
    void resetCodePointer();

    int remainingBytes() const { return length() - codeIndex_; }
    int remainingCapacity() const { return kCapacity - length(); }
    bool hasRemainingBytes() const { return length() > 0 && codeIndex_ < length(); }
    bool hasRemainingCapacity() const { return length() < kCapacity; }
    int length() const { return static_cast<int>(code_.size()); }
    uint32_t ulStartAddress() const { return ulStartAddress_; }
    bool bStartSent() const { return bStartSent_; }
    bool bEndSent() const { return bEndSent_; }
    const uint8_t* codePtr() const { return code_.data(); }
    const std::vector<uint8_t>& code() const { return code_; }

  private:
    uint32_t ulStartAddress_;
    std::vector<uint8_t> code_;
    int codeIndex_ = 0;
    bool bStartSent_ = false;
    bool bEndSent_ = false;
};

class VLVBFirmware {
  public:
    // NO when the file cannot be read, holds no code, or holds a line that cannot be read (an
    // address that is not hexadecimal, a code field that is not two hexadecimal digits); the
    // image is then empty and loadError() says why. An address with no code after it makes no
    // block.
    bool loadFromFile(const std::string& path);
    bool loadFromLineArray(const std::vector<std::string>& lines);
    std::optional<std::string> loadError() const { return loadError_; }
    bool resetCodePointer();
    // Appends the next packet to `packet`; its opcode, or 0 when nothing was encoded (also for
    // an image without code). A block without code is passed over.
    uint8_t encodeDataPacket(std::vector<uint8_t>& packet);

    bool parseLine(const std::string& line);
    bool parseAddress(const std::string& line);
    bool parseCode(const std::string& line);
    bool parseChecksum(const std::string& line);
    bool parseVersion(const std::string& line);
    // The low 8 bits of the hexadecimal number at the start of the text (0 without one).
    static uint8_t byteFromHex(const std::string& text);

    int codeBlockCount() const { return static_cast<int>(codeBlocks_.size()); }
    int codeSize() const;
    std::optional<VLVBFirmwareInfo> firmwareInfo() const;
    // There is code, and the end-of-transfer packet has not been encoded.
    bool hasDataToSend() const { return codeSize() > 0 && !bEndTransferSent_; }
    uint32_t ulBaseAddress() const;
    const std::vector<std::shared_ptr<VLVBCodeBlock>>& codeBlocks() const { return codeBlocks_; }

    uint16_t usChecksumA() const { return usChecksumA_; }
    uint16_t usChecksumB() const { return usChecksumB_; }
    uint16_t usChecksumA_Encrypted() const { return usChecksumA_Encrypted_; }
    uint16_t usChecksumB_Encrypted() const { return usChecksumB_Encrypted_; }
    uint16_t usChecksumA_Full() const { return usChecksumA_Full_; }
    uint16_t usChecksumB_Full() const { return usChecksumB_Full_; }
    uint16_t usChecksumIVT() const { return usChecksumIVT_; }
    uint16_t usSizeA() const { return usSizeA_; }
    uint16_t usSizeB() const { return usSizeB_; }
    uint16_t usSizeA_Full() const { return usSizeA_Full_; }
    uint16_t usSizeB_Full() const { return usSizeB_Full_; }
    uint8_t ucVersionVendor() const { return ucVersionVendor_; }
    uint8_t ucVersionMajor() const { return ucVersionMajor_; }
    uint8_t ucVersionMinor() const { return ucVersionMinor_; }
    uint8_t ucVersionBuild() const { return ucVersionBuild_; }
    bool isEncyrpted() const { return isEncyrpted_; }
    uint8_t bootloadCommandVersion() const { return bootloadCommandVersion_; }
    void setBootloadCommandVersion(uint8_t v) { bootloadCommandVersion_ = v; }

  private:
    void startBlock(uint32_t address);

    std::vector<std::shared_ptr<VLVBCodeBlock>> codeBlocks_;
    std::shared_ptr<VLVBCodeBlock> currentCodeBlock_;
    int blockIndex_ = 0;
    uint16_t usChecksumA_ = 0, usChecksumB_ = 0;
    uint16_t usChecksumA_Encrypted_ = 0, usChecksumB_Encrypted_ = 0;
    uint16_t usChecksumA_Full_ = 0, usChecksumB_Full_ = 0;
    uint16_t usChecksumIVT_ = 0;
    uint16_t usSizeA_ = 0, usSizeB_ = 0;
    uint16_t usSizeA_Full_ = 0, usSizeB_Full_ = 0;
    uint8_t ucVersionVendor_ = 0, ucVersionMajor_ = 0, ucVersionMinor_ = 0, ucVersionBuild_ = 0;
    uint8_t ucSequence_ = 0;
    bool bEndTransferSent_ = false;
    uint8_t bootloadCommandVersion_ = 0;
    bool isEncyrpted_ = false;
    std::optional<std::string> loadError_;
};

class VLVBFirmwarePackage {
  public:
    // Always YES; an unreadable file gives a package without images, and a section that does
    // not load leaves its image out (its reason in loadErrors).
    bool loadFromFile(const std::string& path);
    // The section name of a "; file:" header, none when it names none.
    static std::optional<std::string> parseFilename(const std::string& line);

    std::shared_ptr<VLVBFirmware> firmwareA, firmwareB, firmwareAEncyrpted, firmwareBEncyrpted;
    std::vector<std::string> loadErrors;
};

// The lines of a text file, split at every line break, empty lines and a leading UTF-8 byte
// order mark left out; none when the file cannot be read.
std::optional<std::vector<std::string>> VLReadFirmwareTextLines(const std::string& path);
