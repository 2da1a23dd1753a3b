// velto-host: a command-line VST 3 host for the shell's product bundles (and any other
// Linux VST 3 bundle), built on our host library.
//
//   velto-host info BUNDLE          what a DAW's scanner sees
//   velto-host moduleinfo BUNDLE    the bundle's moduleinfo.json, from the built module
//   velto-host process BUNDLE       a MIDI file rendered through the plug-in
//   velto-host bridge BUNDLE        editor messages in on stdin, the controller's out on stdout
//   velto-host editor BUNDLE        the plug-in's editor in an X11 window
//   velto-host preview BUNDLE       the editor page in a browser, against the live plug-in
//   velto-host validate BUNDLE      a VST 3 validator's standard checks, one line each
//   velto-host --version            the version and the git revision it was built from

#include "host/cli/commands.h"
#include "velto_host_version.h"

#include <vector>

int main(int argc, char** argv) {
    CLI::App app{"velto-host " VELTO_HOST_VERSION
                 ": load a VST 3 bundle as a host does and report on it"};
    app.set_version_flag("--version",
                         "velto-host " VELTO_HOST_VERSION
                         " (the Velto Music plug-in shell's host), revision " VELTO_HOST_REVISION,
                         "print the version and the revision it was built from, and end");
    app.require_subcommand(1);
    const std::vector<velto::host::cli::Command> commands = {
        velto::host::cli::addInfoCommand(app),     velto::host::cli::addModuleInfoCommand(app),
        velto::host::cli::addProcessCommand(app),  velto::host::cli::addBridgeCommand(app),
        velto::host::cli::addEditorCommand(app),   velto::host::cli::addPreviewCommand(app),
        velto::host::cli::addValidateCommand(app),
    };
    CLI11_PARSE(app, argc, argv);
    for (const auto& command : commands)
        if (command.app->parsed()) return command.run();
    return 2;
}
