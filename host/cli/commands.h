#pragma once
// The sub-commands of velto-host. Each registers itself on the application
// and returns the function that runs it once the command line is parsed; the
// function's result is the process's exit code.

#include <CLI/CLI.hpp>

#include <functional>

namespace velto::host::cli {

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// velto-host info BUNDLE
Command addInfoCommand(CLI::App& app);
// velto-host moduleinfo BUNDLE [--output FILE] [--version TEXT]
Command addModuleInfoCommand(CLI::App& app);
// velto-host process BUNDLE --in IN.mid --out OUT.mid [--rate HZ] [--block N] [--set
// NAME=VALUE]...
//                     [--automation FILE] [--rows N]
Command addProcessCommand(CLI::App& app);
// velto-host bridge BUNDLE [--host-name NAME] [--sample-rate HZ [--block-size N]]
Command addBridgeCommand(CLI::App& app);
// velto-host editor BUNDLE [--screenshot FILE.png [--after SECONDS]] [--width W] [--height H]
//                    [--sample-rate HZ] [--block-size N]
Command addEditorCommand(CLI::App& app);
// velto-host preview BUNDLE [--ui DIR] [--port N]
Command addPreviewCommand(CLI::App& app);
// velto-host validate BUNDLE
Command addValidateCommand(CLI::App& app);

} // namespace velto::host::cli
