// setupseed: installs the application in its resources, with the QIRA runtime it needs.

#include "setupseed/Application.h"

int main(int argc, char** argv) {
    return setupseed::runApplication(setupseed::shippedConfig(argc, argv));
}
