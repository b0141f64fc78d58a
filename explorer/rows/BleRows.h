#pragma once
// The Bluetooth LE rows, by area (each file adds its stages, rows and events).

#include "explorer/Stage.h"

namespace explorer {

void addHealthRows(Tables&);
void addTrainerRows(Tables&);
void addSensorRows(Tables&);
void addFirmwareRows(Tables&);
void addStrapRows(Tables&);
void addCyclingRows(Tables&);
void addPowerMeterRows(Tables&);

}  // namespace explorer
