#pragma once
// Exit statuses and command-line parsing shared by the tools.
//
//   CLI::App app{"render: renders a song container to a WAV file", "render"};
//   ... app.add_option(...) ...
//   if (const int status = parseCommandLine(app, argc, argv); status != kContinue) return status;
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "toolkit/did_you_mean.h"

// 0: done; 1: the input was bad (nothing written); 2: the command line was bad.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// Returned by parseCommandLine when the tool should go on.
constexpr int kContinue = -1;

// The project's version, "MAJOR.MINOR.PATCH".
const char* projectVersion();

// CLI11's texts in the tools' own words: "-o: 1 required FILE missing"
// becomes "-o expects a FILE"; any other text stays as it is.
inline std::string ownWords(const std::string& text) {
    const size_t colon = text.find(": ");
    const std::string tail = colon == std::string::npos ? "" : text.substr(colon + 2);
    const size_t required = tail.find(" required ");
    if (required != std::string::npos && tail.size() > 8 && tail.compare(tail.size() - 8, 8, " missing") == 0) {
        const std::string what = tail.substr(required + 10, tail.size() - 8 - required - 10);
        const char* article = !what.empty() && std::string("AEIOU").find(what[0]) != std::string::npos ? "an" : "a";
        return text.substr(0, colon) + " expects " + article + " " + what;
    }
    return text;
}

// Parses the command line. --help prints the help on stdout and gives 0,
// --version prints "<tool> <version>" on stdout and gives 0; a
// usage error prints "<tool>: <problem>" and a hint on stderr and gives 2;
// otherwise kContinue. An argument the tool does not take is the problem
// named, before whatever else it caused (a required argument missing, say):
// "unknown option '--x'" or "unexpected argument 'x'"; a misspelt option
// is offered the one meant ("unknown option '--outptu' (did you mean
// '--output'?)").
inline int parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
    app.set_version_flag("--version", app.get_name() + " " + projectVersion(), "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        std::string problem = ownWords(e.what());
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) {
            const std::string& first = extras.front();
            const bool option = first.size() > 1 && first[0] == '-';
            problem = std::string(option ? "unknown option '" : "unexpected argument '") + first + "'";
            if (option) {
                std::vector<std::string> names;
                for (const CLI::Option* o : app.get_options()) {
                    for (const std::string& name : o->get_lnames()) names.push_back("--" + name);
                }
                problem += didYouMean(first.substr(0, first.find('=')), names);
            }
        }
        std::cerr << app.get_name() << ": " << problem << "\n(" << app.get_name() << " --help for usage)\n";
        return kExitUsage;
    }
    return kContinue;
}
