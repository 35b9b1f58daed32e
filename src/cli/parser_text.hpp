// The command-line parser (CLI11) speaking Chinese like the rest of the
// program: help labels, the help flag, and its failure messages.
#pragma once

#include <CLI/CLI.hpp>

namespace xl::cli {

// Call once every subcommand and option has been added.
void UseChineseParserText(CLI::App& app);

// Refuses a task id that is not a decimal number (exit 2, bad command line).
CLI::Validator TaskIdCheck();

}  // namespace xl::cli
