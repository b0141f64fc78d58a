// Linux's own terminal settings (termios2) carry any rate; they cannot share a file with the
// POSIX terminal header.
#include "ant_lib/usb/TtyRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t TtyGetRate(int fd) {
    termios2 settings{};
    return ioctl(fd, TCGETS2, &settings) == 0 ? settings.c_ospeed : 0;
}

uint32_t TtySetRate(int fd, uint32_t baud) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &settings) != 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}
