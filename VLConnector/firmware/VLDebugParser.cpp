#include "VLConnector/firmware/VLDebugParser.h"

#include "VLConnector/core/VLAppendByte.h"

namespace {
bool isOkStatus(uint8_t status) {
    return status == 1 || status == 4;
}
}  // namespace

// ---- commands through the service ----

bool VLDebugParser::sendEnableDebugRequest() {
    auto s = firmwareService();
    return s && s->sendEnableDebugRequest();
}
bool VLDebugParser::sendEnableDebugRequestWithParameter0(uint32_t parameter) {
    auto s = firmwareService();
    return s && s->sendEnableDebugRequestWithParameter0(parameter);
}
bool VLDebugParser::sendDisableDebugRequest() {
    auto s = firmwareService();
    return s && s->sendDisableDebugRequest();
}
bool VLDebugParser::sendSetDebugMode(int32_t mode) {
    auto s = firmwareService();
    if (!s || !s->sendSetDebugMode(mode))
        return false;
    modesSent_.push_back(mode);
    return true;
}
bool VLDebugParser::sendDebugCommand(int32_t command, const Bytes& params) {
    auto s = firmwareService();
    return s && s->sendDebugCommand(command, params);
}

// ---- modes ----

bool VLDebugParser::startMode(int32_t mode) {
    if (mode == eCurrentMode_) {
        if (bDebugEnabled_)
            return true;
        bool sent = sendEnableDebugRequest();
        ePendingMode_ = VLDebugModeNone;
        return sent;
    }
    bool sent = bDebugEnabled_ ? sendDisableDebugRequest() : sendSetDebugMode(mode);
    if (!sent)
        return false;
    ePendingMode_ = mode;
    bEnableOnModeChange_ = true;
    return true;
}

void VLDebugParser::abandonSwitch() {
    ePendingMode_ = VLDebugModeNone;
    bEnableOnModeChange_ = false;
}

void VLDebugParser::connectionDidReceiveDisableDebugResponse(const ConnectionPtr&, uint8_t status) {
    if (isOkStatus(status)) {
        bDebugEnabled_ = false;
        if (bEnableOnModeChange_) {
            if (ePendingMode_ == VLDebugModeNone)
                bEnableOnModeChange_ = false;
            else if (!sendSetDebugMode(ePendingMode_))
                abandonSwitch();
        }
    } else {
        // Debugging stays on, so a switch waiting for this reply goes no further: left pending,
        // it would show a switch under way that nothing drives, and a later disable would set
        // a mode nobody asked for then.
        abandonSwitch();
    }
    // The delegate learns the enabled state itself, as after an enable reply.
    if (auto p = parserDelegate_)
        p->debugParserDidChangedEnabledState(*this, bDebugEnabled_);
    if (auto d = debugDelegate_)
        d->connectionDidReceiveDisableDebugResponse(sensorConnection(), status);
}

void VLDebugParser::connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&, uint8_t status) {
    // The firmware service answers its requests one at a time, in order: this reply is the
    // oldest set-mode request's. A switch started while another mode was still being set is
    // not ended by the earlier request's reply, though the device's mode is that request's.
    std::optional<int32_t> replied;
    if (!modesSent_.empty()) {
        replied = modesSent_.front();
        modesSent_.pop_front();
    }
    if (replied && ePendingMode_ != VLDebugModeNone && *replied != ePendingMode_) {
        if (status == 1 && *replied != eCurrentMode_) {
            eCurrentMode_ = *replied;
            if (auto p = parserDelegate_)
                p->debugParserDidChangeDebugMode(*this, eCurrentMode_);
        }
    } else if (status != 1 || ePendingMode_ == VLDebugModeNone) {
        abandonSwitch();
    } else {
        eCurrentMode_ = ePendingMode_;
        ePendingMode_ = VLDebugModeNone;
        if (bEnableOnModeChange_ && !sendEnableDebugRequest())
            abandonSwitch();
        if (auto p = parserDelegate_)
            p->debugParserDidChangeDebugMode(*this, eCurrentMode_);
    }
    // Passed through whatever its status: a refused or unanswered mode is otherwise told to no
    // one, and whoever asked for it would wait for ever.
    if (auto d = debugDelegate_)
        d->connectionDidReceiveSetDebugModeResponse(sensorConnection(), status);
}

void VLDebugParser::connectionDidReceiveEnableDebugResponse(const ConnectionPtr&, uint8_t status) {
    if (isOkStatus(status))
        bDebugEnabled_ = true;
    bEnableOnModeChange_ = false;
    if (auto p = parserDelegate_)
        p->debugParserDidChangedEnabledState(*this, bDebugEnabled_);
    if (auto d = debugDelegate_)
        d->connectionDidReceiveEnableDebugResponse(sensorConnection(), status);
}

// ---- data ----

void VLDebugParser::connectionDidReceiveDebugData(const ConnectionPtr&, const Bytes& data) {
    if (eCurrentMode_ == VLDebugModeCodes)
        decodeCodes(data);
    if (auto p = parserDelegate_)
        p->debugParserDidReceiveDebugCodeData(*this, data);
    if (auto d = debugDelegate_)
        d->connectionDidReceiveDebugData(sensorConnection(), data);
}

void VLDebugParser::decodeCodes(const Bytes& data) {
    if (data.empty() || data[0] < 2)
        return;
    size_t length = data[0];
    size_t i = 1;
    while (i < length && i < data.size()) {
        uint8_t tag = data[i];
        // A record cut off by the end of the data ends the decoding.
        bool whole = tag >= 1 && tag <= 5 && tag != 2 && tag != 4 ? i + 2 < data.size() : true;
        if (!whole)
            break;
        switch (tag) {
            case 1: {
                auto r = std::make_shared<VLDebugCodesISR>();
                r->eISRCode = data[i + 1];
                r->ucParam = data[i + 2];
                debugCodeValues_.push_back(r);
                i += 3;
                break;
            }
            case 2: {
                auto r = std::make_shared<VLDebugCodesISR>();
                r->bISRClear = true;
                debugCodeValues_.push_back(r);
                i += 1;
                break;
            }
            case 3: {
                auto r = std::make_shared<VLDebugCodesRAM>();
                r->eRamByte = data[i + 1];
                r->ucValue = data[i + 2];
                debugCodeValues_.push_back(r);
                i += 3;
                break;
            }
            case 4: {
                auto r = std::make_shared<VLDebugCodesRAM>();
                r->bRamClear = true;
                debugCodeValues_.push_back(r);
                i += 1;
                break;
            }
            case 5: {
                auto r = std::make_shared<VLDebugCodesInterval>();
                r->usInterval = static_cast<uint16_t>(data[i + 1] | (data[i + 2] << 8));
                r->microSeconds = r->usInterval * 30.517578125;
                r->milliSeconds = r->microSeconds / 1000.0;
                debugCodeValues_.push_back(r);
                i += 3;
                break;
            }
            default:
                i += 1;
                break;
        }
    }
}

void VLDebugParser::connectionDidReceiveDebugCommandResponse(const ConnectionPtr&, uint8_t status,
                                                             uint8_t command, const Bytes& data) {
    VLDebugCommand reply;
    uint8_t n = data.empty() ? 0 : data[0];
    reply.eCommand = command;
    reply.ucStatus = status;
    reply.ucLength = n;
    reply.data = data;
    if (command == 3) {
        size_t available = data.size() > 1 ? data.size() - 1 : 0;
        size_t take = std::min<size_t>(n, available);
        reply.data.assign(data.begin() + (take ? 1 : 0),
                          data.begin() + (take ? 1 + static_cast<std::ptrdiff_t>(take) : 0));
    }
    if (command == 1 || command == 3) {
        if (n == 1 && data.size() >= 2)
            reply.ucByteValue = data[1];
        else if (n == 2 && data.size() >= 3)
            reply.usWordValue = static_cast<uint16_t>(data[1] + 256 * data[2]);
    }
    commandResponseValues_.push_back(reply);
    if (auto p = parserDelegate_)
        p->debugParserDidReceiveResponseToDebugCOmmand(*this, command, status == 1, data);
    // Passed through as every other reply, with its status as the device gave it.
    if (auto d = debugDelegate_)
        d->connectionDidReceiveDebugCommandResponse(sensorConnection(), status, command, data);
}

// ---- debug commands ----

bool VLDebugParser::commandAllowed() const {
    return bDebugEnabled_ && eCurrentMode_ == VLDebugModeCommand;
}

bool VLDebugParser::executeDebugCommandReadRegister(uint16_t address, uint8_t size) {
    if (!commandAllowed())
        return false;
    return sendDebugCommand(
        1, {size, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
}

bool VLDebugParser::executeDebugCommandReadMemory(uint16_t address, uint8_t size) {
    if (!commandAllowed())
        return false;
    return sendDebugCommand(
        3, {size, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
}

bool VLDebugParser::executeDebugCommandWriteByteRegister(uint16_t address, uint8_t value,
                                                         int32_t writeOp) {
    if (!commandAllowed())
        return false;
    return sendDebugCommand(2,
                            {1, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(writeOp), value});
}

bool VLDebugParser::executeDebugCommandWriteWordRegister(uint16_t address, uint16_t value,
                                                         int32_t writeOp) {
    if (!commandAllowed())
        return false;
    return sendDebugCommand(2, {2, static_cast<uint8_t>(address),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(writeOp),
                                static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

bool VLDebugParser::executeDebugCommandWriteMemory(uint16_t address, const Bytes& data) {
    if (!commandAllowed() || data.empty())
        return false;
    Bytes params{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address),
                 static_cast<uint8_t>(address >> 8)};
    appendBytes(params, data);
    return sendDebugCommand(4, params);
}

// ---- text ----

std::optional<std::vector<std::string>> VLDebugParser::csvArrayFromCodes(bool clear) {
    if (eCurrentMode_ != VLDebugModeCodes)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& r : debugCodeValues_)
        if (auto line = r->csvString())
            out.push_back(*line);
    if (clear)
        debugCodeValues_.clear();
    return out;
}

std::optional<std::vector<std::string>> VLDebugParser::logArrayFromCommands(bool clear) {
    if (eCurrentMode_ != VLDebugModeCommand)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& c : commandResponseValues_)
        out.push_back(c.logString());
    if (clear)
        commandResponseValues_.clear();
    return out;
}
