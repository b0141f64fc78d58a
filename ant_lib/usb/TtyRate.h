#pragma once
// Rates of a serial tty that the POSIX terminal settings have no constant for.

#include <cstdint>

// Sets the tty's input and output rate to `baud` and returns the output rate the tty then
// reports (0 when it could not be set or read).
uint32_t TtySetRate(int fd, uint32_t baud);
// The tty's output rate, 0 when it cannot be read.
uint32_t TtyGetRate(int fd);
