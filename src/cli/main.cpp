// mtsconverter-cli: the command-line front of the converter. Run from the program folder
// (the one holding Profile/); "profiles" lists the conversion profiles of the catalogue.
#include <cstdio>
#include <string>

#include "profiles/PfDataAdapter.h"

namespace {

void PrintUsage(FILE* to) {
    std::fputs("usage: mtsconverter-cli <command>\n"
               "commands:\n"
               "  profiles   list the catalogue's profiles: category, name, title, extension (tab-separated)\n",
               to);
}

int ListProfiles() {
    TPfDataAdapter adapter;
    if (!adapter.Loaded()) {
        std::fprintf(stderr, "%s\n", adapter.LoadError().c_str());
        return 1;
    }
    for (const auto& entry : adapter.Service().General().Categories)
        for (const auto& profile : entry.Category->Profiles)
            std::printf("%s\t%s\t%s\t%s\n", entry.Category->ViewName.c_str(), profile->Name.c_str(),
                        profile->FullName.c_str(), profile->ExtName.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "profiles" && argc == 2) return ListProfiles();
    if (command == "help" || command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "unknown command: %s\n", command.c_str());
    PrintUsage(stderr);
    return 2;
}
