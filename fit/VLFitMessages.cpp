#include "fit/VLFitMessages.h"

#include "fit/VLFitParser.h"

template <class Mesg>
platform::WallTime VLFitMessageSummary<Mesg>::startTime() const {
    return VLFitParser::getDateFromTimestamp(record_.start_time);
}

template class VLFitMessageSummary<FitSessionMesg>;
template class VLFitMessageSummary<FitLapMesg>;

platform::WallTime VLFitMessageActivity::localTimestamp() const {
    return VLFitParser::getDateFromTimestamp(record_.local_timestamp);
}
