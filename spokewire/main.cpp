#include <iostream>

#include "spokewire/Console.h"
#include "spokewire/Program.h"

int main(int argc, char** argv) {
    spokewire::Console console;
    return spokewire::runSpokewire(argc, argv, std::cin, console);
}
