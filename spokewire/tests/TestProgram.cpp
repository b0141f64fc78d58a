// spokewire over the host library that the test names, for process tests.

#include <cstdlib>
#include <iostream>

#include "spokewire/Console.h"
#include "spokewire/Program.h"

int main(int argc, char** argv) {
    const char* library = std::getenv("SPOKEWIRE_TEST_LIBANT");
    spokewire::Console console(spokewire::AntLibrary::shared(),
                               library ? library : spokewire::kAntLibraryName);
    return spokewire::runSpokewire(argc, argv, std::cin, console);
}
