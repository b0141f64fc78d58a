#pragma once
// Makes the decoders of this folder known to the ANT device factory. Called once at start,
// before any ANT channel is built.

void VLRegisterAntRunningAndHealthDecoders();
