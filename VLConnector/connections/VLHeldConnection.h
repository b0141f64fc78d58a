#pragma once
// Whose news a connection carries, for the typed connections that tell their application what
// their device sends.

#include <memory>

#include "VLConnector/connections/VLSensorConnection.h"

// Whether what `connection` hears and reports is the application's connection's: it is the
// connection the application holds, or its winning child, or a child heard before any child
// won. A child let go of for another (of the other radio, or another device) was asked
// nothing: what its link carries until it ends is other hosts' or another device's, and its
// end is no end of the winner's.
inline bool speaksForHeldConnection(VLSensorConnection& connection) {
    auto held = connection.heldConnection();
    if (!held || held.get() == &connection)
        return true;
    auto won = held->childConnection();
    return !won || won.get() == &connection;
}
