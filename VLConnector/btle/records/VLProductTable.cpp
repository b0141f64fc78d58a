#include "VLConnector/btle/records/VLProductTable.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "VLConnector/core/VLAPIDebugLog.h"

namespace {

constexpr std::optional<std::string> kKeepName = std::nullopt;
constexpr std::optional<VLSensorSubType> kNoSubtype = std::nullopt;

std::vector<VLProductTableRow> buildTable() {
    return {
        // Kestivo: straps, speed and cadence sensors and pods, trainers, displays, a scale.
        {R"(\AVorla HRM.*)", "NevaHR", "Kestivo", "VLProductKeyKestivoNevaHR", kNoSubtype},
        {R"(\AVorla BSC.*)", "NevaSC", "Kestivo", "VLProductKeyKestivoNevaSC", kNoSubtype},
        {R"(\AVorla POD.*)", "NevaPod", "Kestivo", "VLProductKeyKestivoNevaPod", kNoSubtype},
        {R"(\ANevaHR( [0-9A-F]{4,5})?$)", "NevaHR", "Kestivo", "VLProductKeyKestivoNevaHR",
         kNoSubtype},
        {R"(\ANevaSC( [0-9A-F]{4,5})?$)", "NevaSC", "Kestivo", "VLProductKeyKestivoNevaSC",
         kNoSubtype},
        {R"(\ANevaPod( [0-9A-F]{4,5})?$)", "NevaPod", "Kestivo", "VLProductKeyKestivoNevaPod",
         kNoSubtype},
        {R"(\ANevaRUN( [0-9A-F]{4,5})?$)", "NevaRUN", "Kestivo", "VLProductKeyKestivoNevaRun",
         kNoSubtype},
        {R"(^PULSR( [0-9A-F]{4,5})?$)", "PULSR", "Kestivo", "VLProductKeyKestivoPULSR",
         VL_SENSOR_SUBTYPE_PULSR},
        {R"(^PULSR RUN( [0-9A-F]{4,5})?$)", "PULSR RUN", "Kestivo", "VLProductKeyKestivoPULSRRun",
         VL_SENSOR_SUBTYPE_PULSR_RUN},
        {R"(^PULSR X( [0-9A-F]{4,5})?$)", "PULSR X", "Kestivo", "VLProductKeyKestivoPULSRX",
         VL_SENSOR_SUBTYPE_PULSR_X},
        {R"(\AVorla VELDR\z)", "VELDR", "Kestivo", "VLProductKeyKestivoVELDR",
         VL_SENSOR_SUBTYPE_VELDR},
        {R"(\AVorla VELDR [0-9A-F]{4,5}\z)", "VELDR", "Kestivo", "VLProductKeyKestivoVELDR",
         VL_SENSOR_SUBTYPE_VELDR},
        {R"(\AVELDR( [0-9A-F]{4,5})?$)", "VELDR", "Kestivo", "VLProductKeyKestivoVELDR",
         VL_SENSOR_SUBTYPE_VELDR},
        {R"(^VELDR (?i)Snap( [0-9A-F]{4,5})?$)", "VELDR SNAP", "Kestivo",
         "VLProductKeyKestivoVELDRSnap", VL_SENSOR_SUBTYPE_VELDR_SNAP},
        {R"(\AGLANX\z)", "GLANX", "Kestivo", "VLProductKeyKestivoGLANX", VL_SENSOR_SUBTYPE_GLANX},
        {R"(\AGLANX\+\z)", "GLANX+", "Kestivo", "VLProductKeyKestivoGLANXPlus",
         VL_SENSOR_SUBTYPE_GLANX},
        {R"(\ACASIO STB-1000 \z)", "STB-1000", "Casio", "VLProductKeyKestivoCasioSTB1000",
         VL_SENSOR_SUBTYPE_CASIO},
        {R"(\ANevaScale( [0-9A-F]{4,5})?$)", "NevaScale", "Kestivo", "VLProductKeyKestivoNevaScale",
         kNoSubtype},
        // Other makers.
        {R"(\AEcho\z)", "Echo", "Magellan", "VLProductKeyMagellanEcho", VL_SENSOR_SUBTYPE_ECHO},
        {R"(\ABoise\z)", "Echo Fit", "Magellan", "VLProductKeyMagellanEchoFit",
         VL_SENSOR_SUBTYPE_ECHO_FIT},
        {R"(stages_power_meter)", "Stages Power", "Stages Cycling", "VLProductKeyStagesPower",
         VL_SENSOR_SUBTYPE_STAGES},
        {R"(\AStages( [0-9 ]{1,5})?$)", kKeepName, "Stages Cycling", "VLProductKeyStagesPower",
         VL_SENSOR_SUBTYPE_STAGES},
        {R"(\AInRide by Vorla\z)", "InRide by Vorla", "Kinetic", "VLProductKeyKineticInRide",
         VL_SENSOR_SUBTYPE_INRIDE},
        {R"(\ATIMEX [0-9A-F]{4}\z)", kKeepName, "Timex", "VLProductKeyTimexM054",
         VL_SENSOR_SUBTYPE_TIMEX},
        {R"(\ATIMEX RUN [0-9A-F]{4}\z)", kKeepName, "Timex", "VLProductKeyTimexRunX50",
         VL_SENSOR_SUBTYPE_TIMEX},
        {R"(\AMIO GLOBAL\z)", "MIO Alpha", "MIO GLOBAL", "VLProductKeyMioAlpha", kNoSubtype},
        {R"(\AMIO GLOBAL LINK\z)", "MIO Link", "MIO GLOBAL", "VLProductKeyMioLink", kNoSubtype},
        {R"(\APolar H6 [0-9A-Z]{8}\z)", kKeepName, "Polar", "VLProductKeyPolarH6", kNoSubtype},
        {R"(\APolar H10 [0-9A-Z]{8}\z)", kKeepName, "Polar", "VLProductKeyPolarH10", kNoSubtype},
        {R"(\APolar H7 [0-9A-Z]{8}\z)", kKeepName, "Polar", "VLProductKeyPolarH7", kNoSubtype},
        {R"(\APolar SPEED [0-9A-Z]{8}\z)", kKeepName, "Polar", "VLProductKeyPolarSpeed",
         kNoSubtype},
        {R"(\APolar LOOK KEO [0-9A-Z]{8}\z)", "Keo Power", "Look / Polar",
         "VLProductKeyLookPolarKeoPower", kNoSubtype},
        {R"(\APanoBike\z)", "PanoBike", "TOPEAK", "VLProductKeyTopeakPanoBike", kNoSubtype},
        {R"(\APanoBike HR\z)", "PanoBike HR", "TOPEAK", "VLProductKeyTopeakPanoBikeHR", kNoSubtype},
        {R"(\ABeets BLU.*)", "Beets BLU", "Beets BLU", "VLProductKeyBeetsBLU", kNoSubtype},
        {R"(\ABeets BLU.*)", "Beets BLU", "Beets BLU", "VLProductKeyBeetsBLU", kNoSubtype},
        {R"(\ACATEYE_HRM\z)", "Cateye HR", "Cateye", "VLProductKeyCateyeHR", kNoSubtype},
        {R"(\ACATEYE_SPD_CAD\z)", "Cateye Speed/Cadence", "Cateye", "VLProductKeyCateyeSC",
         kNoSubtype},
        {R"(\Aadidas HRM\z)", "adidas HRM", "Adidas", "VLProductKeyAdidasHRM", kNoSubtype},
        {R"(\Aadidas SPD\z)", "adidas Speed Cell", "Adidas", "VLProductKeyAdidasSpeedCell",
         kNoSubtype},
        {R"(\ACardiosport.*)", "Cardiosport TP3", "Cardiosport", "VLProductKeyCardiosportTP3",
         kNoSubtype},
        {R"(\AEpson Pulsense.*)", "Pulsense", "Epson", "VLProductKeyEpsonPulsense", kNoSubtype},
        {R"(\APowerTap.*)", "PowerTap", "CycleOps", "VLProductKeyCycleOpsPowerTap", kNoSubtype},
        {R"(\ACycleOps.*)", kKeepName, "CycleOps", "VLProductKeyCycleOpsTrainer", kNoSubtype},
        {R"(\APEAR.*)", "PEAR Mobius", "PEAR", "VLProductKeyPEARMobius", kNoSubtype},
        {R"(\APRECISION [0-9A-F]{4}\z)", kKeepName, "4iiii Innovations",
         "VLProductKey4iiiiPrecision", kNoSubtype},
        {R"(\AHeadsUp.*)", kKeepName, "4iiii Innovations", "VLProductKey4iiiiHeadsUp", kNoSubtype},
        {R"(\ASportiiiis.*)", kKeepName, "4iiii Innovations", "VLProductKey4iiiiSportiiiis",
         kNoSubtype},
        {R"(\AViiiiva[0-9A-F]{4}\z)", kKeepName, "4iiii Innovations", VLProductKey4iiiiViiiiva,
         kNoSubtype},
        {R"(\ARHYTHM\+.*)", "RHYTHM+", "Scosche", "VLProductKeyScoscheRhythmPlus", kNoSubtype},
        {R"(\ASCOSCHE.*)", kKeepName, "Scosche", "VLProductKeyScoscheRhythm", kNoSubtype},
        {R"(\ASleepRate.*)", "SleepRate", "SleepRate", "VLProductKeySleepRate", kNoSubtype},
        {R"(\ASmart Ease.*)", "Smart Ease", "Smart Ease", "VLProductKeySmartEase", kNoSubtype},
        {R"(\ASpree Headband\z)", "Spree", "Spree", "VLProductKeySpreeHeadband", kNoSubtype},
        {R"(\ASpree Pro\z)", "Spree Pro", "Spree", "VLProductKeySpreePro", kNoSubtype},
    };
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CompiledPattern = std::unique_ptr<pcre2_code, CodeDeleter>;

// The rows' patterns, compiled once (the table never changes). A pattern that does not compile
// matches nothing.
const std::vector<CompiledPattern>& compiledPatterns() {
    static const std::vector<CompiledPattern> patterns = [] {
        std::vector<CompiledPattern> out;
        for (const auto& row : VLProductTable::deviceInformations()) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code* code = pcre2_compile(
                reinterpret_cast<PCRE2_SPTR>(row.regex.data()), row.regex.size(),
                PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
            if (!code)
                VL_DEBUG_LOG("Product table pattern %s does not compile (%d at %zu)",
                             row.regex.c_str(), error, static_cast<size_t>(offset));
            out.emplace_back(code);
        }
        return out;
    }();
    return patterns;
}

// Whether the pattern matches anywhere in the text. Only that is asked, so one match block of a
// single pair serves every pattern; each thread keeps its own, with the frames pcre2 grows in it.
bool found(const pcre2_code* code, const std::string& text) {
    if (!code)
        return false;
    using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;
    thread_local MatchData match(pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    if (!match)
        return false;
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       match.get(), nullptr) >= 0;
}

// The first row whose pattern matches the name, or the number of rows when none does. A scan
// asks again for every advertisement of every peripheral in range, so the answers for the
// names met last are kept (a bounded number: names come from any peer).
size_t rowMatching(const std::string& name) {
    static constexpr size_t kRememberedNames = 256;
    static std::mutex mutex;
    static std::unordered_map<std::string, size_t> remembered;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = remembered.find(name); it != remembered.end())
            return it->second;
    }
    const auto& patterns = compiledPatterns();
    size_t row = 0;
    while (row < patterns.size() && !found(patterns[row].get(), name))
        ++row;
    std::lock_guard<std::mutex> lock(mutex);
    if (remembered.size() >= kRememberedNames)
        remembered.clear();
    remembered.emplace(name, row);
    return row;
}

}  // namespace

const std::vector<VLProductTableRow>& VLProductTable::deviceInformations() {
    static const std::vector<VLProductTableRow> table = buildTable();
    return table;
}

VLProductTableRow VLProductTable::deviceInformationForPeripheralNamed(
    const std::optional<std::string>& name) {
    VLProductTableRow result{"", name.value_or(""), "", std::nullopt, std::nullopt};
    if (!name)
        return result;
    const auto& rows = deviceInformations();
    if (auto i = rowMatching(*name); i < rows.size()) {
        const auto& row = rows[i];
        result.regex = row.regex;
        if (row.name)
            result.name = row.name;
        result.manufacturer = row.manufacturer;
        result.productKey = row.productKey;
        result.sensorSubtype = row.sensorSubtype;
    }
    return result;
}

VLSensorSubType VLProductTable::sensorSubTypeForPeripheralNamed(
    const std::optional<std::string>& name) {
    return deviceInformationForPeripheralNamed(name).sensorSubtype.value_or(VL_SENSOR_SUBTYPE_NONE);
}
