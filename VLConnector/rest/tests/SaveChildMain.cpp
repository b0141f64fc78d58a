// rest-save-child: a program run that saves one record and then lives on until it is ended,
// so that a test can end it while the backend holds the record's POST.
//   rest-save-child BASE-URL QUEUE-FOLDER N
// Saves a record of class "Things" with the field "n" = N through saveObjectEventually, writes
// "saved" on standard output, and waits for the end of standard input.
// Only the test suite builds and runs it.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "VLConnector/rest/VLPFClient.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rest-save-child BASE-URL QUEUE-FOLDER N\n");
        return 2;
    }
    VLPFClient::Configuration configuration;
    configuration.baseURL = argv[1];
    configuration.applicationSupportDirectory = argv[2];
    configuration.reachability = [](const std::string&) {
        return std::shared_ptr<VLPFReachability>();
    };
    auto client = VLPFClient::initWithApplicationID("app", "key", configuration);
    auto record = VLPFObject::objectWithClassName("Things");
    record.setNumber(std::atoi(argv[3]), "n");
    client->saveObjectEventually(record);
    std::cout << "saved" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
