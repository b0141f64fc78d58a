// displaypreview CONFIG.json PAGE-KEY OUT.png [glanx|echo|timex]: writes the picture of one page
// of a display configuration as the display (GLANX by default) would show it.

#include <iostream>
#include <string>
#include <vector>

#include "displaypreview/DisplayPreview.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return displaypreview::run(args, std::cerr);
}
