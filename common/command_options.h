// The options of a conversion as every command line takes them: the
// programs, dither_folder and the cluster command read this one table, so
// that an option added here reaches all of them, their --help and the
// folder runs' manifest alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <getopt.h>

#include "ordered_dither.h"

// What a command line asked of a conversion.
struct ConversionArguments {
    const char* palette = nullptr;  // -p as given; null for the fixed palette
    od_options options = OD_OPTIONS_INIT;
};

struct CommandOption {
    char short_name;
    const char* long_name;
    const char* argument;  // its value's name in the help, or null for a flag
    const char* help;      // the help's text, wrapped where it is shown; @FORMATS@ lists the palette formats
    // Takes the option (argument null for a flag) into the record: false
    // with a one-line reason, not naming the program, when it is bad.
    bool (*take)(const char* argument, ConversionArguments* arguments, std::string* reason);
    // The same option as a converter's arguments, for a run that starts the
    // programs itself ({} when the record leaves it at its default).
    std::vector<std::string> (*give)(const ConversionArguments& arguments);
};

extern const CommandOption kConversionOptions[];
extern const size_t kConversionOptionCount;

// The row of a short option, or null.
const CommandOption* FindConversionOption(int short_name);

// getopt_long's short and long option lists for the table, appended to what
// the caller has already.
void AddConversionOptions(std::string* short_options, std::vector<option>* long_options);

// The help lines of the table's options, as --help prints them: two spaces,
// the names and their argument in a column of `width`, then the text.
std::string ConversionOptionsHelp(size_t width = 25);

// "[-t] [-p PALETTE]": the table's options for a usage line.
std::string ConversionOptionsUsage();

// "palette" for -p: how a message names the value an option lacks.
std::string ConversionOptionValueName(int short_name);

// The arguments that make a converter do what the record asks, -p aside;
// "" when every option is at its default. What a folder run records of how a
// result was made, beside the palette.
std::vector<std::string> ConversionArgv(const ConversionArguments& arguments);
std::string ConversionArgvText(const ConversionArguments& arguments);
